import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Loader2 } from 'lucide-react';
import { desktopApi, type LoginStart } from '../lib/api';
import { isDesktopShell } from '../lib/bridge';
import { errorText } from '../lib/errors';
import { accountStore } from '../store/accountStore';
import { currentTexts, useTexts } from '../i18n';
import ErrorNotice from './ErrorNotice';

const CODE_TEXTS = [
  ['DESKTOP_TURNSTILE_REQUIRED', 'turnstile'],
  ['DESKTOP_INVALID_CREDENTIALS', 'credentials'],
  ['DESKTOP_INVALID_TWO_FACTOR', 'invalidCode'],
  ['DESKTOP_SLOW_DOWN', 'slowDown'],
  ['DESKTOP_AUTH_REQUIRED', 'authRequired'],
  ['DESKTOP_REGISTRATION_FAILED', 'registrationFailed'],
  ['DESKTOP_VERIFICATION_FAILED', 'verificationFailed'],
] as const;

export function loginError(failure: unknown): string {
  const text = errorText(failure);
  const login = currentTexts().login;
  for (const [code, key] of CODE_TEXTS) if (text.includes(code)) return login[key];
  return text;
}

function GoogleMark() {
  // A simple four-colour ring with a bar, drawn here rather than copied.
  return (
    <svg width={17} height={17} viewBox="0 0 18 18" aria-hidden="true">
      <path d="M15.6 7.4H9v3.2h3.8a4.1 4.1 0 0 1-1.8 2.6l2.6 2a7.6 7.6 0 0 0 2-7.8z" fill="#4285F4" />
      <path d="M9 16.5a7.4 7.4 0 0 0 4.6-1.3l-2.6-2a4.4 4.4 0 0 1-6.4-2.3l-2.7 2A7.5 7.5 0 0 0 9 16.5z" fill="#34A853" />
      <path d="M4.6 10.9a4.5 4.5 0 0 1 0-3.8l-2.7-2a7.5 7.5 0 0 0 0 7.8z" fill="#FBBC05" />
      <path d="M9 4.5a4.1 4.1 0 0 1 2.9 1.1l2.3-2.3A7.4 7.4 0 0 0 1.9 5.1l2.7 2A4.4 4.4 0 0 1 9 4.5z" fill="#EA4335" />
    </svg>
  );
}

export default function LoginForm() {
  const texts = useTexts();
  const t = texts.login;
  const storeError = accountStore((s) => s.error);
  const desktop = isDesktopShell();

  const [pending, setPending] = useState<LoginStart | null>(null);
  const [starting, setStarting] = useState(false);
  const [message, setMessage] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [twoFactor, setTwoFactor] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [registering, setRegistering] = useState(false);
  const [sending, setSending] = useState(false);
  const [notice, setNotice] = useState('');
  const [countdown, setCountdown] = useState(0);
  const generation = useRef(0);

  const advance = () => ++generation.current;
  const isCurrent = (mine: number) => mine === generation.current;

  useEffect(
    () => () => {
      advance();
      desktopApi.cancelLogin().catch(() => {});
    },
    [],
  );

  useEffect(() => {
    if (!pending) return;
    const mine = advance();
    const deadline = Date.now() + pending.expiresIn * 1000;
    const every = Math.max(2, pending.interval) * 1000;
    let timer: number | undefined;
    const tick = () => {
      if (!isCurrent(mine)) return;
      if (Date.now() >= deadline) {
        setPending(null);
        setMessage(currentTexts().login.expired);
        desktopApi.cancelLogin().catch(() => {});
        return;
      }
      desktopApi.pollLogin().then(
        async (reply) => {
          if (!isCurrent(mine)) return;
          if (reply.status === 'authorized') {
            setPending(null);
            await accountStore.getState().refresh();
          } else {
            timer = window.setTimeout(tick, every);
          }
        },
        (failure) => {
          if (!isCurrent(mine)) return;
          setMessage(loginError(failure));
          setPending(null);
          desktopApi.cancelLogin().catch(() => {});
        },
      );
    };
    timer = window.setTimeout(tick, every);
    return () => {
      advance();
      window.clearTimeout(timer);
    };
  }, [pending]);

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = window.setTimeout(() => setCountdown((n) => Math.max(0, n - 1)), 1000);
    return () => window.clearTimeout(timer);
  }, [countdown]);

  const startGoogle = async () => {
    if (starting || submitting || sending) return;
    setStarting(true);
    setMessage('');
    const mine = advance();
    try {
      const reply = await desktopApi.startLogin('google');
      if (isCurrent(mine)) setPending(reply);
    } catch (failure) {
      if (isCurrent(mine)) setMessage(loginError(failure));
    } finally {
      if (isCurrent(mine)) setStarting(false);
    }
  };

  const cancelGoogle = async () => {
    advance();
    setPending(null);
    setStarting(false);
    try {
      await desktopApi.cancelLogin();
    } catch (failure) {
      setMessage(errorText(failure));
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (starting || submitting || sending || pending) return;
    const mine = advance();
    setSubmitting(true);
    setMessage('');
    setNotice('');
    try {
      if (registering) {
        await desktopApi.register(username.trim(), password, code.trim());
        if (isCurrent(mine)) {
          setRegistering(false);
          setPassword('');
          setCode('');
          setNotice(currentTexts().login.registered);
        }
      } else {
        const reply = twoFactor
          ? await desktopApi.twoFactor(code.trim())
          : await desktopApi.password(username.trim(), password);
        if (isCurrent(mine)) {
          setPassword('');
          setCode('');
          if (reply.status === 'two_factor_required') setTwoFactor(true);
          else await accountStore.getState().refresh();
        }
      }
    } catch (failure) {
      if (isCurrent(mine)) setMessage(loginError(failure));
    } finally {
      if (isCurrent(mine)) setSubmitting(false);
    }
  };

  const sendCode = async () => {
    if (sending || submitting || countdown > 0) return;
    setSending(true);
    setMessage('');
    setNotice('');
    const mine = generation.current;
    try {
      await desktopApi.sendVerification(username.trim());
      if (isCurrent(mine)) {
        setCountdown(60);
        setNotice(currentTexts().login.codeSent);
      }
    } catch (failure) {
      if (isCurrent(mine)) setMessage(loginError(failure));
    } finally {
      if (isCurrent(mine)) setSending(false);
    }
  };

  const back = async () => {
    try {
      await desktopApi.cancelLogin();
      setTwoFactor(false);
      setCode('');
      setMessage('');
    } catch (failure) {
      setMessage(errorText(failure));
    }
  };

  const toggleMode = () => {
    setRegistering((r) => !r);
    setCode('');
    setPassword('');
    setMessage('');
    setNotice('');
  };

  const shownError = message || storeError;
  const primaryLabel = submitting
    ? registering
      ? t.registering
      : t.signingIn
    : twoFactor
      ? t.verify
      : registering
        ? t.create
        : texts.common.signIn;

  return (
    <div className="desktop-login-form space-y-4">
      <ErrorNotice text={shownError} />
      {notice && (
        <p className="text-xs text-muted-foreground" role="status">
          {notice}
        </p>
      )}
      {pending ? (
        <div className="desktop-login-pending" role="status">
          <Loader2 size={20} className="animate-spin" aria-hidden="true" />
          <strong>{t.waiting}</strong>
          <p>{t.returnAfter}</p>
          <button type="button" className="btn" onClick={cancelGoogle}>
            {t.cancel}
          </button>
        </div>
      ) : (
        <form className="grid gap-3" onSubmit={submit}>
          {twoFactor ? (
            <label className="field">
              {t.twoFactor}
              <input
                name="norvex-two-factor"
                autoFocus
                autoComplete="one-time-code"
                spellCheck={false}
                required
                placeholder={t.twoFactorPlaceholder}
                value={code}
                onChange={(e) => setCode(e.target.value)}
                disabled={submitting}
              />
            </label>
          ) : (
            <>
              <label className="field">
                {registering ? t.email : t.username}
                <input
                  name="username"
                  autoFocus
                  type={registering ? 'email' : 'text'}
                  autoComplete={registering ? 'email' : 'username'}
                  spellCheck={false}
                  required
                  placeholder={registering ? 'you@example.com' : t.usernamePlaceholder}
                  value={username}
                  onChange={(e) => setUsername(e.target.value)}
                  disabled={submitting || starting || sending}
                />
              </label>
              {registering && (
                <div className="flex items-end gap-2">
                  <label className="field flex-1">
                    {t.verificationCode}
                    <input
                      name="verification-code"
                      inputMode="numeric"
                      autoComplete="one-time-code"
                      spellCheck={false}
                      pattern="[0-9]{6}"
                      maxLength={6}
                      required
                      placeholder={t.codePlaceholder}
                      value={code}
                      onChange={(e) => setCode(e.target.value)}
                      disabled={submitting}
                    />
                  </label>
                  <button
                    type="button"
                    className="btn"
                    onClick={sendCode}
                    disabled={sending || submitting || countdown > 0 || username.trim() === '' || !desktop}
                  >
                    {sending ? t.sending : countdown > 0 ? t.resend(countdown) : t.sendCode}
                  </button>
                </div>
              )}
              <label className="field">
                {t.password}
                <input
                  name="password"
                  type="password"
                  autoComplete={registering ? 'new-password' : 'current-password'}
                  minLength={registering ? 8 : undefined}
                  maxLength={registering ? 128 : undefined}
                  required
                  placeholder={registering ? t.newPassword : t.passwordPlaceholder}
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                  disabled={submitting || starting}
                />
              </label>
            </>
          )}
          <button type="submit" className="btn btn-primary w-full" disabled={submitting || starting || sending || !desktop}>
            {submitting && <Loader2 className="animate-spin" aria-hidden="true" />}
            {primaryLabel}
          </button>
        </form>
      )}
      {!pending &&
        (twoFactor ? (
          <button type="button" className="btn btn-quiet w-full" onClick={back} disabled={submitting}>
            {t.back}
          </button>
        ) : (
          <>
            <div className="desktop-login-divider">
              <span />
              {t.or}
              <span />
            </div>
            <button type="button" className="btn w-full" onClick={startGoogle} disabled={starting || submitting || !desktop}>
              {starting ? <Loader2 className="animate-spin" aria-hidden="true" /> : <GoogleMark />}
              {starting ? t.openingGoogle : t.google}
            </button>
          </>
        ))}
      {!pending && !twoFactor && (
        <button
          type="button"
          className="login-switch mx-auto block text-xs text-primary hover:underline"
          onClick={toggleMode}
          disabled={starting || submitting || sending}
        >
          {registering ? t.haveAccount : t.noAccount}
        </button>
      )}
    </div>
  );
}
