import { useEffect, useRef, useState } from 'react';
import { ArrowRight, ArrowUpToLine, Download, ShieldCheck } from 'lucide-react';
import ModalDialog from './ModalDialog';
import { createChannel, invoke, isDesktopShell } from '../lib/bridge';
import { localeStore } from '../i18n';
import { releaseDialogText } from './releaseDialogText';

export interface DesktopRelease {
  version: string;
  currentVersion: string;
  notes: string | null;
  mandatory: boolean;
}

export type UpdateProgress =
  | { stage: 'downloading'; received: number; total?: number | null }
  | { stage: 'verifying' }
  | { stage: 'installing' };

type ErrorKey = 'downloadError' | 'installError' | 'verifyError';

// One check per run of the interface, shared by every mount.
let check: Promise<DesktopRelease | null> | null = null;

export function resetReleaseCheck() {
  check = null;
}

export function releaseErrorKey(failure: unknown): ErrorKey {
  if (failure === 'UPDATE_VERIFICATION_FAILED') return 'verifyError';
  if (failure === 'UPDATE_INSTALL_FAILED') return 'installError';
  return 'downloadError';
}

export function downloadFigures(received: number, total: number | null | undefined, locale: string) {
  const mb = new Intl.NumberFormat(locale, { maximumFractionDigits: 1 });
  const size = (bytes: number) => `${mb.format(bytes / 1_000_000)} MB`;
  const known = typeof total === 'number' && total > 0;
  const percent = known ? Math.min(100, Math.floor((received / total) * 100)) : null;
  let line = percent !== null ? `${percent}% · ` : '';
  line += size(received);
  if (typeof total === 'number') line += ` / ${size(total)}`;
  return { line, determinate: known };
}

export default function ReleaseDialog() {
  const locale = localeStore((s) => s.locale);
  const t = releaseDialogText[locale];
  const [release, setRelease] = useState<DesktopRelease | null>(null);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [errorKey, setErrorKey] = useState<ErrorKey | null>(null);
  const installing = useRef(false);

  useEffect(() => {
    if (!isDesktopShell()) return;
    if (!check) check = invoke<DesktopRelease | null>('desktop_check_release').catch(() => null);
    let live = true;
    check.then((found) => live && setRelease(found ?? null));
    return () => {
      live = false;
    };
  }, []);

  if (!release) return null;

  const install = async () => {
    if (installing.current) return;
    installing.current = true;
    setErrorKey(null);
    setProgress({ stage: 'downloading', received: 0, total: null });
    let listening = true;
    const channel = createChannel<UpdateProgress>((message) => {
      if (listening) setProgress(message);
    });
    try {
      await invoke('desktop_install_release', { version: release.version, progress: channel });
    } catch (failure) {
      listening = false;
      channel.onmessage = () => {};
      setProgress(null);
      setErrorKey(releaseErrorKey(failure));
      installing.current = false;
    }
  };

  const busy = release.mandatory || progress !== null;
  const figures =
    progress?.stage === 'downloading' ? downloadFigures(progress.received, progress.total, locale) : null;
  const total = progress?.stage === 'downloading' ? progress.total : null;

  return (
    <ModalDialog
      open
      onClose={() => setRelease(null)}
      busy={busy}
      title={release.mandatory ? t.required : t.ready}
      description={release.mandatory ? t.description : t.optional}
      className="release-dialog"
      artwork={
        <div className="release-emblem" aria-hidden="true">
          <ArrowUpToLine size={25} />
        </div>
      }
    >
      <div className="release-versions">
        <div>
          <span>{t.installed}</span>
          <strong>{release.currentVersion}</strong>
        </div>
        <ArrowRight size={16} aria-hidden="true" />
        <div>
          <span>{t.latest}</span>
          <strong>{release.version}</strong>
        </div>
      </div>
      {release.notes && <p className="release-notes">{release.notes}</p>}
      {progress && (
        <div className="release-transfer">
          <div className="release-transfer-head">
            <span role="status">{t[progress.stage]}</span>
            {figures && <span className="release-bytes">{figures.line}</span>}
          </div>
          {figures &&
            (figures.determinate ? (
              <progress aria-label={t.downloading} max={total ?? undefined} value={progress.stage === 'downloading' ? progress.received : 0} />
            ) : (
              <progress aria-label={t.downloading} className="is-indeterminate" />
            ))}
        </div>
      )}
      {errorKey && (
        <div className="notice notice-error" role="alert">
          {t[errorKey]}
        </div>
      )}
      <div className="release-actions">
        <span className="release-trust">
          <ShieldCheck size={15} aria-hidden="true" />
          {t.verified}
        </span>
        {!progress && (
          <div className="row-actions">
            {!release.mandatory && (
              <button type="button" className="btn btn-quiet" onClick={() => setRelease(null)}>
                {t.later}
              </button>
            )}
            <button type="button" className="btn btn-primary" onClick={install} autoFocus={!!errorKey}>
              <Download aria-hidden="true" />
              {errorKey ? t.retry : t.update}
            </button>
          </div>
        )}
      </div>
    </ModalDialog>
  );
}
