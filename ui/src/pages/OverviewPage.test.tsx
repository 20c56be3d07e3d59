import { act, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { beforeEach, describe, expect, it } from 'vitest';
import OverviewPage, { localSummary } from './OverviewPage';
import { accountStore, resetAccountStore } from '../store/accountStore';
import { localeStore } from '../i18n';
import { installBridge, type FakeBridge } from '../test/fakeBridge';
import { alice as signedIn } from '../test/fixtures';

const alice = { ...signedIn, requestCount: 12345 };


const row = (type: string, version: string | null = '2.0.0') => ({
  id: `id-${type}`,
  client_type: type,
  is_installed: true,
  version,
  last_check: 1,
  created_at: 1,
});

let bridge: FakeBridge;
beforeEach(() => {
  resetAccountStore();
  localeStore.getState().setPreference('en');
  bridge = installBridge();
});

describe('local summary', () => {
  it('counts configured, review and unconnected clients', async () => {
    bridge.ok('list_clients', [row('claude-code'), row('codex'), row('gemini-cli'), row('kimi-cli', '1.0'), row('opencode')]);
    bridge.on('get_client_integration_state', (args) => {
      if (args.clientId === 'id-claude-code') return { managed: true, enabled: true, can_disable: true, summary: '' };
      if (args.clientId === 'id-codex') return { managed: false, enabled: false, can_disable: false, summary: '接入记录或恢复快照已损坏' };
      if (args.clientId === 'id-gemini-cli') throw 'boom';
      return { managed: false, enabled: false, can_disable: false, summary: '' };
    });
    const summary = await localSummary('o1');
    expect(summary).toEqual({
      owner: 'o1',
      installed: 5,
      configured: 1,
      undetected: true,
      toConnect: 1,
      review: ['codex', 'gemini-cli'],
    });
    expect(bridge.callsOf('get_client_integration_state').map((c) => c.args.clientId)).not.toContain('id-kimi-cli');
    expect(bridge.callsOf('get_client_integration_state')[0].args.displayOwner).toBe('o1');
  });
});

describe('OverviewPage', () => {
  const show = async () => {
    render(
      <MemoryRouter>
        <OverviewPage />
      </MemoryRouter>,
    );
    await act(async () => {});
  };

  it.each([
    ['loading', 'Loading account…'],
    ['error', "Couldn't sync your account"],
    ['guest', 'Sign in to see account usage'],
  ] as const)('shows the %s panel without an account', async (status, heading) => {
    accountStore.setState({ status });
    await show();
    expect(screen.getByText(heading)).toBeTruthy();
    expect(bridge.calls).toHaveLength(0);
  });

  it('shows totals, the usage error state and the detection failure gracefully', async () => {
    accountStore.setState({ status: 'authenticated', account: alice });
    await show();
    expect(screen.getByText('$12.50')).toBeTruthy();
    expect(screen.getByText('12,345')).toBeTruthy();
    expect(bridge.callsOf('desktop_usage')[0].args).toEqual({ page: 1, pageSize: 100, owner: 'o1' });
    expect(screen.getByText("Couldn't load usage history. Try again.")).toBeTruthy();
    expect(screen.getByText("Couldn't read local detection results. Rescan from Applications.")).toBeTruthy();
  });

  it('in English says one app in the singular', async () => {
    bridge.ok('desktop_usage', { items: [], total: 0, page: 1, pageSize: 100 });
    bridge.ok('list_clients', [row('codex')]);
    bridge.ok('get_client_integration_state', { managed: false, enabled: false, can_disable: false, summary: '' });
    accountStore.setState({ status: 'authenticated', account: alice });
    await show();
    expect(screen.getByText("1 app isn't connected")).toBeTruthy();
    expect(screen.getByText('No usage yet')).toBeTruthy();
  });
});
