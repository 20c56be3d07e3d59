import { beforeEach, describe, expect, it } from 'vitest';
import { accountStore, resetAccountStore } from './accountStore';
import { installBridge } from '../test/fakeBridge';
import { alice as signedIn } from '../test/fixtures';

const alice = signedIn;


beforeEach(() => resetAccountStore());

describe('accountStore', () => {
  it('folds two refreshes into one request', async () => {
    const bridge = installBridge().ok('desktop_account', alice).hold('desktop_account');
    const first = accountStore.getState().refresh();
    const second = accountStore.getState().refresh();
    expect(second).toBe(first);
    expect(bridge.callsOf('desktop_account')).toHaveLength(1);
    await bridge.flush('desktop_account');
    await first;
    expect(accountStore.getState()).toMatchObject({ status: 'authenticated', account: alice, error: '' });
  });

  it('calls nothing outside the shell and reports guest', async () => {
    await accountStore.getState().refresh();
    expect(accountStore.getState().status).toBe('guest');
  });

  it.each([
    ['DESKTOP_AUTH_REQUIRED', 'guest', null, ''],
    ['DESKTOP_AUTH_EXPIRED_OR_INVALID', 'error', alice, 'DESKTOP_AUTH_EXPIRED_OR_INVALID'],
    ['Norvex 网络连接失败，请检查系统网络或代理设置。', 'error', alice, 'Norvex 网络连接失败，请检查系统网络或代理设置。'],
  ])('a refresh failing with %s leaves %s', async (failure, status, account, error) => {
    const bridge = installBridge().ok('desktop_account', alice);
    await accountStore.getState().refresh();
    bridge.fail('desktop_account', failure);
    await accountStore.getState().refresh();
    expect(accountStore.getState()).toMatchObject({ status, account, error });
  });

  it('drops a refresh reply that started before a sign-out', async () => {
    const bridge = installBridge().ok('desktop_account', alice).ok('desktop_logout', null).hold('desktop_account');
    const refresh = accountStore.getState().refresh();
    await accountStore.getState().logout();
    await bridge.flush('desktop_account');
    await refresh;
    expect(accountStore.getState()).toMatchObject({ status: 'guest', account: null });
  });

  it('keeps the account when sign-out fails', async () => {
    const bridge = installBridge().ok('desktop_account', alice);
    await accountStore.getState().refresh();
    bridge.fail('desktop_logout', 'revoke failed');
    await expect(accountStore.getState().logout()).rejects.toBe('revoke failed');
    expect(accountStore.getState().account).toEqual(alice);
  });

  it('a successful refresh closes the sign-in dialog', async () => {
    installBridge().ok('desktop_account', alice);
    accountStore.getState().requestLogin();
    await accountStore.getState().refresh();
    expect(accountStore.getState().loginOpen).toBe(false);
  });
});
