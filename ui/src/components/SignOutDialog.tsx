import { useState } from 'react';
import ModalDialog from './ModalDialog';
import { accountStore } from '../store/accountStore';
import { errorText } from '../lib/errors';
import { useTexts } from '../i18n';
import ErrorNotice from './ErrorNotice';

interface Props {
  open: boolean;
  error: string;
  setError: (text: string) => void;
  onClose: () => void;
}

export default function SignOutDialog({ open, error, setError, onClose }: Props) {
  const texts = useTexts();
  const [busy, setBusy] = useState(false);

  const confirm = async () => {
    setBusy(true);
    try {
      await accountStore.getState().logout();
      onClose();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <ModalDialog
      open={open}
      onClose={onClose}
      busy={busy}
      title={texts.nav.logoutTitle}
      description={texts.nav.logoutDescription}
    >
      <ErrorNotice text={error} />
      <div className="row-actions justify-end">
        <button type="button" className="btn" onClick={onClose} disabled={busy}>
          {texts.common.cancel}
        </button>
        <button type="button" className="btn btn-primary" onClick={confirm} disabled={busy}>
          {busy ? texts.nav.signingOut : texts.nav.confirmLogout}
        </button>
      </div>
    </ModalDialog>
  );
}
