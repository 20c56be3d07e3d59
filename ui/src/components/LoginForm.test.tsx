import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import LoginForm, { loginError } from './LoginForm';
import LoginDialog from './LoginDialog';
import { accountStore, resetAccountStore } from '../store/accountStore';
import { installBridge, type FakeBridge } from '../test/fakeBridge';
import { alice as signedIn } from '../test/fixtures';

const alice = signedIn;


let bridge: FakeBridge;

beforeEach(() => {
  resetAccountStore();
  bridge = installBridge().ok('desktop_login_cancel', null).fail('desktop_account', 'DESKTOP_AUTH_REQUIRED');
});

afterEach(() => vi.useRealTimers());

const settle = () => act(async () => {});
const type = (name: string, value: string) =>
  fireEvent.change(document.querySelector(`input[name="${name}"]`)!, { target: { value } });
const submit = () => act(async () => void fireEvent.submit(document.querySelector('form')!));

describe('loginError', () => {
  it.each([
    ['x DESKTOP_INVALID_CREDENTIALS', 'Check your username and password and try again.'],
    ['DESKTOP_AUTH_REQUIRED DESKTOP_SLOW_DOWN', 'Too many attempts. Wait a moment and try again.'],
    ['DESKTOP_TURNSTILE_REQUIRED', "Norvex needs to verify that you're human. Continue with Google and complete verification in your browser."],
    ['DESKTOP_LOGIN_CANCELLED', 'DESKTOP_LOGIN_CANCELLED'],
    ['无效账号或密码。', '无效账号或密码。'],
  ])('%s shows %s', (failure, text) => {
    expect(loginError(failure)).toBe(text);
  });
});

describe('password sign-in', () => {
  it('asks for the second step, clears the password and goes back with the user name kept', async () => {
    bridge.ok('desktop_login_password', { status: 'two_factor_required' });
    render(<LoginForm />);
    type('username', '  alice ');
    type('password', 'secret');
    await submit();
    expect(bridge.callsOf('desktop_login_password')[0].args).toEqual({ username: 'alice', password: 'secret' });
    expect(document.querySelector('input[name="password"]')).toBeNull();
    expect(document.activeElement).toBe(screen.getByPlaceholderText('Enter a verification or backup code'));
    await act(async () => void fireEvent.click(screen.getByText('Back to sign-in')));
    expect((document.querySelector('input[name="username"]') as HTMLInputElement).value).toBe('  alice ');
    expect(document.activeElement).toBe(document.querySelector('input[name="username"]'));
    expect((document.querySelector('input[name="password"]') as HTMLInputElement).value).toBe('');
  });

  it('refreshes the account after a two-factor success', async () => {
    bridge.ok('desktop_login_password', { status: 'two_factor_required' }).ok('desktop_login_two_factor', { status: 'authorized' });
    render(<LoginForm />);
    type('username', 'alice');
    type('password', 'pw');
    await submit();
    bridge.ok('desktop_account', alice);
    type('norvex-two-factor', ' 123456 ');
    await submit();
    expect(bridge.callsOf('desktop_login_two_factor')[0].args).toEqual({ code: '123456' });
    expect(accountStore.getState().account).toEqual(alice);
  });

  it('shows the mapped failure and a failed account refresh until it has its own message', async () => {
    accountStore.setState({ error: 'Norvex 连接超时，请检查系统网络或代理设置。' });
    bridge.fail('desktop_login_password', 'DESKTOP_INVALID_CREDENTIALS');
    render(<LoginForm />);
    expect(screen.getByRole('alert').textContent).toBe('Norvex 连接超时，请检查系统网络或代理设置。');
    type('username', 'alice');
    type('password', 'pw');
    await submit();
    expect(screen.getByRole('alert').textContent).toBe('Check your username and password and try again.');
  });
});

describe('browser sign-in', () => {
  it.each([
    [0, 2000],
    [1, 2000],
    [5, 5000],
  ])('interval %s polls every %s ms', async (interval, every) => {
    vi.useFakeTimers();
    bridge.ok('desktop_login_start', { verificationUri: 'u', userCode: 'c', expiresIn: 300, interval }).ok('desktop_login_poll', { status: 'pending' });
    render(<LoginForm />);
    await act(async () => void fireEvent.click(screen.getByText('Continue with Google')));
    expect(screen.getByText('Waiting for browser sign-in')).toBeTruthy();
    await act(async () => void (await vi.advanceTimersByTimeAsync(every - 1)));
    expect(bridge.callsOf('desktop_login_poll')).toHaveLength(0);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(bridge.callsOf('desktop_login_poll')).toHaveLength(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(every)));
    expect(bridge.callsOf('desktop_login_poll')).toHaveLength(2);
  });

  it('stops at the deadline, says so and cancels', async () => {
    vi.useFakeTimers();
    bridge.ok('desktop_login_start', { verificationUri: 'u', userCode: 'c', expiresIn: 10, interval: 5 }).ok('desktop_login_poll', { status: 'pending' });
    render(<LoginForm />);
    await act(async () => void fireEvent.click(screen.getByText('Continue with Google')));
    await act(async () => void (await vi.advanceTimersByTimeAsync(10_000)));
    expect(bridge.callsOf('desktop_login_poll')).toHaveLength(1);
    expect(screen.getByRole('alert').textContent).toBe('This sign-in request expired. Sign in again.');
    expect(bridge.callsOf('desktop_login_cancel')).toHaveLength(1);
  });

  it('closing the dialog during the wait cancels and ignores a late poll', async () => {
    vi.useFakeTimers();
    bridge.ok('desktop_login_start', { verificationUri: 'u', userCode: 'c', expiresIn: 300, interval: 2 }).ok('desktop_login_poll', { status: 'authorized' }).hold('desktop_login_poll');
    accountStore.setState({ status: 'guest', loginOpen: true });
    render(<LoginDialog />);
    await act(async () => void fireEvent.click(screen.getByText('Continue with Google')));
    await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
    expect(bridge.callsOf('desktop_login_poll')).toHaveLength(1);
    await act(async () => void fireEvent.click(screen.getByLabelText('Close dialog')));
    expect(accountStore.getState().loginOpen).toBe(false);
    expect(bridge.callsOf('desktop_login_cancel')).toHaveLength(1);
    await act(async () => void (await bridge.flush('desktop_login_poll')));
    expect(bridge.callsOf('desktop_account')).toHaveLength(0);
  });

  it('refuses to submit while waiting', async () => {
    bridge.ok('desktop_login_start', { verificationUri: 'u', userCode: 'c', expiresIn: 300, interval: 5 });
    render(<LoginForm />);
    await act(async () => void fireEvent.click(screen.getByText('Continue with Google')));
    expect(document.querySelector('form')).toBeNull();
    expect(bridge.callsOf('desktop_login_password')).toHaveLength(0);
  });
});

describe('registration', () => {
  it('counts down after sending a code and refuses blank e-mail', async () => {
    vi.useFakeTimers();
    bridge.ok('desktop_register_verification', null);
    render(<LoginForm />);
    await act(async () => void fireEvent.click(screen.getByText('New to Norvex? Create an account')));
    const send = () => screen.getByRole('button', { name: /Send code|Resend in/ }) as HTMLButtonElement;
    type('username', '   ');
    expect(send().disabled).toBe(true);
    type('username', 'new@example.com');
    await act(async () => void fireEvent.click(send()));
    expect(bridge.callsOf('desktop_register_verification')[0].args).toEqual({ email: 'new@example.com' });
    expect(send().textContent).toBe('Resend in 60s');
    expect(screen.getByRole('status').textContent).toBe('Check your email for the code. You can request another in 60 seconds.');
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    expect(send().textContent).toBe('Resend in 59s');
    for (let i = 0; i < 59; i += 1) await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    expect(send().textContent).toBe('Send code');
  });

  it('returns to sign-in with the e-mail kept after creating the account', async () => {
    bridge.ok('desktop_register', null);
    render(<LoginForm />);
    await act(async () => void fireEvent.click(screen.getByText('New to Norvex? Create an account')));
    type('username', ' new@example.com ');
    type('verification-code', '123456');
    type('password', 'longenough');
    await submit();
    expect(bridge.callsOf('desktop_register')[0].args).toEqual({ email: 'new@example.com', password: 'longenough', code: '123456' });
    expect(screen.getByRole('status').textContent).toBe('Account created. Sign in with your email and password.');
    expect(screen.getByText('Email or username')).toBeTruthy();
    expect((document.querySelector('input[name="username"]') as HTMLInputElement).value).toBe('new@example.com');
    expect((document.querySelector('input[name="password"]') as HTMLInputElement).value).toBe('');
  });
});

describe('outside the shell', () => {
  it('disables the sign-in buttons', async () => {
    delete window.__NORVEX_BRIDGE__;
    render(<LoginForm />);
    expect((screen.getByText('Sign in') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText('Continue with Google').closest('button') as HTMLButtonElement).disabled).toBe(true);
    await settle();
  });
});
