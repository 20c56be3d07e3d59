import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_MISSING, createChannel, getVersion, invoke, isDesktopShell, type NorvexBridge } from './bridge';
import { errorText } from './errors';
import { currentTexts } from '../i18n';

const DESKTOP_ONLY = currentTexts().common.desktopOnly;
const OPERATION_FAILED = currentTexts().common.operationFailed;

function installBridge(impl: NorvexBridge['invoke']) {
  let next = 1;
  class Channel {
    readonly id = next++;
    onmessage: (message: unknown) => void = () => {};
  }
  const bridge: NorvexBridge = { invoke: vi.fn(impl), Channel };
  window.__NORVEX_BRIDGE__ = bridge;
  return bridge;
}

afterEach(() => {
  delete window.__NORVEX_BRIDGE__;
});

describe('outside the desktop shell', () => {
  it('rejects every call at once and shows the desktop-only text', async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invoke('list_model_presets')).rejects.toThrow(BRIDGE_MISSING);
    expect(() => createChannel(() => {})).toThrow(BRIDGE_MISSING);
    for (const failure of ['DESKTOP_SLOW_DOWN', new Error('x'), 42]) {
      expect(errorText(failure)).toBe(DESKTOP_ONLY);
    }
  });
});

describe('inside the desktop shell', () => {
  it('sends the command with defined arguments only and passes the answer through', async () => {
    const bridge = installBridge(async (cmd, args) => ({ cmd, args }));
    expect(isDesktopShell()).toBe(true);
    const answer = await invoke('desktop_models', { owner: 'u-1', version: undefined });
    expect(answer).toEqual({ cmd: 'desktop_models', args: { owner: 'u-1' } });
    await invoke('list_clients');
    expect(bridge.invoke).toHaveBeenLastCalledWith('list_clients', {});
  });

  it('rejects with the native error string unchanged', async () => {
    installBridge(() => Promise.reject('Command nope_nope_nope not found'));
    const failure = await invoke('nope_nope_nope').catch((e: unknown) => e);
    expect(failure).toBe('Command nope_nope_nope not found');
    expect(errorText(failure)).toBe('Command nope_nope_nope not found');
    expect(errorText(new Error('boom'))).toBe('boom');
    expect(errorText(42)).toBe(OPERATION_FAILED);
  });

  it('asks the shell for its version and hands channels their messages', async () => {
    installBridge(async (cmd) => (cmd === 'plugin:app|version' ? '0.1.3' : null));
    await expect(getVersion()).resolves.toBe('0.1.3');
    const seen: unknown[] = [];
    const channel = createChannel<{ event: string }>((m) => seen.push(m));
    channel.onmessage({ event: 'Started' });
    expect(seen).toEqual([{ event: 'Started' }]);
    expect(typeof channel.id).toBe('number');
  });
});
