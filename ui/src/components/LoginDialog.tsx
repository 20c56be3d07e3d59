import ModalDialog from './ModalDialog';
import LoginForm from './LoginForm';
import { accountStore } from '../store/accountStore';
import { useTexts } from '../i18n';

function LoginArtwork() {
  return (
    <div className="login-artwork" aria-hidden="true">
      <div className="login-grid" />
      <div className="login-glow" />
      <svg className="login-lines" viewBox="0 0 420 130" preserveAspectRatio="xMidYMid slice">
        <path className="login-network" d="M-20 32H58L102 76H170M440 26H340L294 72H248M-20 112H80L122 72M440 110H328L290 72" />
        <path className="login-signal" d="M-20 32H58L102 76H170M440 26H340L294 72H248" />
        <circle className="login-dot" cx="58" cy="32" r="3" />
        <circle className="login-dot" cx="340" cy="26" r="3" />
        <circle className="login-dot" cx="328" cy="110" r="3" />
      </svg>
      <img src="/norvex.svg" alt="" width={46} height={46} className="login-logo" />
    </div>
  );
}

export default function LoginDialog() {
  const texts = useTexts();
  const loginOpen = accountStore((s) => s.loginOpen);
  const account = accountStore((s) => s.account);
  const closeLogin = accountStore((s) => s.closeLogin);
  const open = loginOpen && !account;
  return (
    <ModalDialog
      open={open}
      onClose={closeLogin}
      title={texts.common.signInNorvex}
      className="login-dialog"
      artwork={<LoginArtwork />}
    >
      {open && <LoginForm />}
    </ModalDialog>
  );
}
