import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import ReleaseDialog, { downloadFigures, releaseErrorKey, resetReleaseCheck } from './ReleaseDialog';
import { localeStore } from '../i18n';
import { installBridge, type FakeBridge } from '../test/fakeBridge';

const release = { version: '0.2.0', currentVersion: '0.1.3', notes: 'Fixes.', mandatory: false };

let bridge: FakeBridge;
beforeEach(() => {
  resetReleaseCheck();
  localeStore.getState().setPreference('en');
  bridge = installBridge();
});

async function mount() {
  const view = render(<ReleaseDialog />);
  await act(async () => {});
  return view;
}

describe('download figures', () => {
  it.each([
    [12_345_678, 33_100_000, '37% · 12.3 MB / 33.1 MB', true],
    [4_200_000, null, '4.2 MB', false],
    [1_000_000, 0, '1 MB / 0 MB', false],
    [50_000_000, 40_000_000, '100% · 50 MB / 40 MB', true],
  ])('%s of %s reads %s', (received, total, line, determinate) => {
    expect(downloadFigures(received, total, 'en')).toEqual({ line, determinate });
  });

  it.each([
    ['UPDATE_VERIFICATION_FAILED', 'verifyError'],
    ['UPDATE_INSTALL_FAILED', 'installError'],
    ['UPDATE_BUSY', 'downloadError'],
    [new Error('x'), 'downloadError'],
  ])('%s maps to %s', (failure, key) => {
    expect(releaseErrorKey(failure)).toBe(key);
  });
});

describe('ReleaseDialog', () => {
  it.each([
    ['a null result', { ok: null }],
    ['a rejected check', { err: 'UPDATE_CHECK_FAILED' }],
  ])('shows nothing for %s', async (_name, answer) => {
    bridge.on('desktop_check_release', answer);
    await mount();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('checks once per run even when mounted twice', async () => {
    bridge.ok('desktop_check_release', null);
    await mount();
    await mount();
    expect(bridge.callsOf('desktop_check_release')).toHaveLength(1);
  });

  it('installs with progress and offers Try again after a verification failure', async () => {
    bridge.ok('desktop_check_release', release).hold('desktop_install_release');
    await mount();
    expect(screen.getByText('Norvex update available')).toBeTruthy();
    expect(document.activeElement?.textContent).toBe('Update now');
    await act(async () => void fireEvent.click(screen.getByText('Update now')));
    const call = bridge.callsOf('desktop_install_release')[0];
    expect(call.args.version).toBe('0.2.0');
    const channel = call.args.progress as { onmessage: (m: unknown) => void };
    await act(async () => channel.onmessage({ stage: 'downloading', received: 12_345_678, total: 33_100_000 }));
    expect(screen.getByText('37% · 12.3 MB / 33.1 MB')).toBeTruthy();
    expect(screen.queryByText('Later')).toBeNull();
    await act(async () => void (await bridge.flush('desktop_install_release', { err: 'UPDATE_VERIFICATION_FAILED' })));
    await act(async () => channel.onmessage({ stage: 'installing' }));
    expect(screen.queryByText('Installing the update…')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe('The update couldn’t be verified. Nothing was installed.');
    expect(document.activeElement?.textContent).toBe('Try again');
    await act(async () => void fireEvent.click(screen.getByText('Try again')));
    expect(screen.getByText('Downloading update…')).toBeTruthy();
  });

  it('a mandatory release cannot be dismissed', async () => {
    bridge.ok('desktop_check_release', { ...release, mandatory: true });
    await mount();
    expect(screen.getByText('Update required')).toBeTruthy();
    expect(screen.queryByText('Later')).toBeNull();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('Later hides an optional release', async () => {
    bridge.ok('desktop_check_release', release);
    await mount();
    await act(async () => void fireEvent.click(screen.getByText('Later')));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
