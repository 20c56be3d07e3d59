import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { useState } from 'react';
import App from '../App';
import ModalDialog from './ModalDialog';
import { accountStore, resetAccountStore } from '../store/accountStore';
import { localeStore } from '../i18n';
import { installBridge, type FakeBridge } from '../test/fakeBridge';
import { alice as signedIn } from '../test/fixtures';

const alice = { ...signedIn, balanceUsd: 1234.5, user: { ...signedIn.user, displayName: '' } };


let bridge: FakeBridge;

async function openApp(path = '/settings') {
  window.history.replaceState(null, '', path);
  render(<App />);
  await act(async () => {});
}

beforeEach(() => {
  resetAccountStore();
  localeStore.getState().setPreference('en');
  bridge = installBridge().ok('plugin:app|version', '0.1.3').ok('desktop_account', alice);
});

describe('frame', () => {
  it.each([
    ['/clients?app=claude-code', 'Claude Code'],
    ['/clients?app=nothing', 'Applications'],
    ['/settings', 'Preferences'],
  ])('%s is titled %s', async (path, title) => {
    await openApp(path);
    expect(document.querySelector('.topbar-current')?.textContent).toBe(title);
  });

  it('speaks the chosen language and sets the document language', async () => {
    localeStore.getState().setPreference('de');
    await openApp('/dashboard');
    expect(document.documentElement.lang).toBe('de');
    expect(document.querySelector('.topbar-current')?.textContent).toBe('Übersicht');
    expect(screen.getByText('Zum Inhalt springen')).toBeTruthy();
    expect(document.querySelector('.nav-version')?.textContent).toBe('v0.1.3');
  });
});

describe('account area', () => {
  it('shows Sign in while loading and without an account', async () => {
    bridge.hold('desktop_account');
    await openApp();
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(accountStore.getState().loginOpen).toBe(true);
    expect(screen.getByRole('dialog', { name: 'Sign in to Norvex' })).toBeTruthy();
    expect((document.activeElement as HTMLInputElement).name).toBe('username');
  });

  it('shows balance and initial, and keeps them when a refresh fails', async () => {
    await openApp();
    expect(document.querySelector('.desktop-balance strong')?.textContent).toBe('$1,234.50');
    expect(screen.getByLabelText('Norvex account menu').textContent).toBe('A');
    bridge.fail('desktop_account', 'Norvex 响应读取失败。');
    await act(async () => void (await accountStore.getState().refresh()));
    expect(accountStore.getState().status).toBe('error');
    expect(document.querySelector('.desktop-balance strong')?.textContent).toBe('$1,234.50');
  });

  it('shows a banner when the browser cannot be opened', async () => {
    bridge.fail('desktop_open_website', 'anything');
    await openApp();
    await act(async () => void fireEvent.click(screen.getByText('Add funds')));
    expect(bridge.callsOf('desktop_open_website')[0].args).toEqual({ page: 'billing' });
    expect(document.querySelector('.preview-banner')?.textContent).toBe("Couldn't open your browser. Try again.");
  });

  it('remounts the screen when the account changes', async () => {
    bridge.fail('desktop_account', 'DESKTOP_AUTH_REQUIRED');
    await openApp('/settings');
    const before = document.querySelector('main')!.firstElementChild;
    bridge.ok('desktop_account', alice);
    await act(async () => void (await accountStore.getState().refresh()));
    expect(document.querySelector('main')!.firstElementChild).not.toBe(before);
  });
});

describe('sign-out dialog', () => {
  it('cannot be closed while signing out and shows a failure', async () => {
    await openApp();
    bridge.hold('desktop_logout');
    const avatar = screen.getByLabelText('Norvex account menu');
    fireEvent.pointerDown(avatar, { button: 0, ctrlKey: false });
    await act(async () => {});
    await act(async () => void fireEvent.click(screen.getByText('Sign out')));
    const confirm = screen.getByText('Sign out and revoke access');
    await act(async () => void fireEvent.click(confirm));
    expect(screen.getByText('Signing out…')).toBeTruthy();
    expect((screen.getByText('Cancel') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(screen.getByRole('dialog', { name: 'Sign out of Norvex Desktop' })).toBeTruthy();
    await act(async () => void (await bridge.flush('desktop_logout', { err: 'Norvex 连接超时，请检查系统网络或代理设置。' })));
    expect(screen.getByRole('alert').textContent).toBe('Norvex 连接超时，请检查系统网络或代理设置。');
    expect(accountStore.getState().account).not.toBeNull();
  });
});

describe('ModalDialog', () => {
  function Harness({ removeOpener = false }: { removeOpener?: boolean }) {
    const [open, setOpen] = useState(false);
    const [shown, setShown] = useState(true);
    return (
      <>
        {shown && (
          <button type="button" onClick={() => setOpen(true)}>
            opener
          </button>
        )}
        <ModalDialog
          open={open}
          onClose={() => {
            if (removeOpener) setShown(false);
            setOpen(false);
          }}
          title="Title"
        >
          <button type="button">inside</button>
        </ModalDialog>
      </>
    );
  }

  it('returns the focus to the button that opened it', async () => {
    render(<Harness />);
    const opener = screen.getByText('opener');
    opener.focus();
    await act(async () => void fireEvent.click(opener));
    expect(screen.getByRole('dialog').getAttribute('aria-describedby')).toBeNull();
    await act(async () => void fireEvent.keyDown(document.activeElement!, { key: 'Escape' }));
    await act(() => new Promise((done) => setTimeout(done, 0)));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it.each([
    ['the first usable field', <><input name="off" disabled /><input name="first" /><input name="second" /></>, 'first'],
    ['the checked choice of a group', <><input type="radio" name="g" value="a" /><input type="radio" name="g" value="b" defaultChecked /></>, 'b'],
    ['the primary action', <><button type="button">other</button><button type="button" className="btn btn-primary" name="go">Go</button></>, 'go'],
    ['the box, never the close button', <p>text</p>, 'dialog'],
  ])('opens with the focus on %s', async (_, children, want) => {
    render(
      <ModalDialog open onClose={() => {}} title="Title">
        {children}
      </ModalDialog>,
    );
    await act(async () => {});
    const active = document.activeElement as HTMLInputElement;
    expect(want === 'dialog' ? active.getAttribute('role') : active.value === 'b' ? 'b' : active.name).toBe(want);
  });

  it('leaves the focus alone when the opener is gone', async () => {
    render(<Harness removeOpener />);
    const opener = screen.getByText('opener');
    opener.focus();
    await act(async () => void fireEvent.click(opener));
    await act(async () => void fireEvent.keyDown(document.activeElement!, { key: 'Escape' }));
    await act(() => new Promise((done) => setTimeout(done, 0)));
    expect(screen.queryByText('opener')).toBeNull();
    expect(document.activeElement).not.toBe(opener);
  });
});
