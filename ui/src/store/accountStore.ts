import { create } from 'zustand';
import { desktopApi, type DesktopAccount } from '../lib/api';
import { isDesktopShell } from '../lib/bridge';
import { errorText } from '../lib/errors';

export type AccountStatus = 'loading' | 'guest' | 'authenticated' | 'error';

interface AccountState {
  account: DesktopAccount | null;
  status: AccountStatus;
  error: string;
  loginOpen: boolean;
  requestLogin: () => void;
  closeLogin: () => void;
  refresh: () => Promise<void>;
  logout: () => Promise<void>;
}

// Orders refresh replies against sign-outs: a reply from before a sign-out is dropped.
let logoutCounter = 0;
let inFlight: Promise<void> | null = null;

export const accountStore = create<AccountState>()((set) => ({
  account: null,
  status: 'loading',
  error: '',
  loginOpen: false,
  requestLogin: () => set({ loginOpen: true }),
  closeLogin: () => set({ loginOpen: false }),
  refresh: () => {
    if (inFlight) return inFlight;
    if (!isDesktopShell()) {
      set({ account: null, status: 'guest', error: '' });
      return Promise.resolve();
    }
    const counter = logoutCounter;
    const call = desktopApi.account().then(
      (account) => {
        if (counter !== logoutCounter) return;
        set({ account, status: 'authenticated', error: '', loginOpen: false });
      },
      (failure: unknown) => {
        if (counter !== logoutCounter) return;
        if (typeof failure === 'string' && failure.includes('DESKTOP_AUTH_REQUIRED')) {
          set({ account: null, status: 'guest', error: '' });
        } else {
          set({ status: 'error', error: errorText(failure) });
        }
      },
    );
    const settled = call.finally(() => {
      if (inFlight === settled) inFlight = null;
    });
    inFlight = settled;
    return settled;
  },
  logout: async () => {
    await desktopApi.logout();
    logoutCounter += 1;
    inFlight = null;
    set({ account: null, status: 'guest', error: '' });
  },
}));

// Test support: a fresh store between cases.
export function resetAccountStore() {
  logoutCounter = 0;
  inFlight = null;
  accountStore.setState({ account: null, status: 'loading', error: '', loginOpen: false });
}
