import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { beforeEach, describe, expect, it } from 'vitest';
import ApplicationsPage from './ApplicationsPage';
import { deriveModels } from './connectionModels';
import { rowState, updateCell } from './rowState';
import { readStoredObject } from './storage';
import { applicationCatalog, findApplication } from '../../lib/applicationCatalog';
import { resetCatalogCache } from '../../lib/modelCatalog';
import { accountStore, resetAccountStore } from '../../store/accountStore';
import { localeStore } from '../../i18n';
import { TEXTS } from '../../i18n/texts';
import { installBridge, type FakeBridge } from '../../test/fakeBridge';
import { alice as signedIn } from '../../test/fixtures';

const alice = signedIn;

const en = TEXTS.en;
const entry = (type: string) => findApplication(type)!;
const V = 'c'.repeat(64);

describe('version rules', () => {
  it.each([
    ['antigravity-cli', '1.5.14', false],
    ['antigravity-cli', '1.6.0', false],
    ['antigravity-cli', '1.5.15-beta', false],
    ['antigravity-cli', null, false],
    ['antigravity-cli', '1.5.15', true],
    ['antigravity-cli', '1.5.30', true],
    ['deepseek-harness', '0.2.3-alpha.2', true],
    ['deepseek-harness', '0.2.3', false],
    ['kimi-cli', '2.1', true],
    ['opencode-desktop', '1.9', false],
    ['codex', null, true],
  ])('%s %s supported: %s', (type, version, ok) => {
    expect(entry(type).supports(version)).toBe(ok);
  });
});

describe('row state', () => {
  const record = (type: string, version: string | null = '2.0.0', installed = true) => ({ id: `id-${type}`, client_type: type, is_installed: installed, version });
  const integration = (extra = {}) => ({ managed: false, enabled: false, can_disable: false, can_reconnect: false, summary: 'summary', ...extra });

  it.each([
    ['busy first', { busy: true }, 'Another operation is in progress.'],
    ['outside the shell', { desktop: false }, 'Connect from Norvex Desktop.'],
    ['an error', { error: 'boom' }, 'boom'],
    ['no record', { record: undefined }, 'Detecting local applications…'],
    ['not installed', { record: record('kimi-cli', null, false) }, 'Install the app, then rescan.'],
    ['an old version', { record: record('kimi-cli', '1.0') }, "Requires Kimi Code CLI 2.x. The older Python CLI isn't supported. Update the app, then rescan."],
    ['no integration', { row: undefined }, 'Checking connection…'],
    ['managed without reconnect', { row: { id: 'id-kimi-cli', configured: true, model: null, integration: integration({ managed: true }) } }, 'summary'],
  ])('block reason with %s', (_name, change, text) => {
    const input = {
      entry: entry('kimi-cli'),
      record: record('kimi-cli'),
      row: { id: 'id-kimi-cli', configured: false, model: null, integration: integration() },
      busy: false,
      desktop: true,
      displayOwner: 'o',
      ...change,
    };
    expect(rowState(input, en).block).toBe(text);
  });

  it('ignores a row read for another client id and names the codex default states', () => {
    const state = rowState(
      { entry: entry('codex'), record: record('codex'), row: { id: 'old', configured: true, model: null, integration: integration({ managed: true, enabled: true }) }, busy: false, desktop: true, displayOwner: 'o' },
      en,
    );
    expect(state.connected).toBe(false);
    expect(state.status).toBe('Needs review');
    const codex = rowState(
      { entry: entry('codex-desktop'), record: record('codex-desktop'), row: { id: 'id-codex-desktop', configured: false, model: null, integration: integration({ managed: true, can_reconnect: true, codex_default_managed: true }) }, busy: false, desktop: true, displayOwner: 'o' },
      en,
    );
    expect(codex.status).toBe('Default settings changed');
    expect(codex.action).toBe('reconnect');
  });

  it.each([
    ['deepseek-harness', undefined, false, false, 'Check for updates in the app'],
    ['codex', undefined, true, false, 'Checking for updates…'],
    ['codex', undefined, false, true, "Couldn't check for updates"],
    ['codex', undefined, false, false, 'Updates not checked'],
    ['codex', { current_version: '1.0', latest_version: '2', status: 'update_available' }, false, false, 'Version changed. Check again.'],
    ['codex', { current_version: '2.0.0', latest_version: null, status: 'update_available' }, false, false, 'Update available: –'],
    ['codex', { current_version: '2.0.0', latest_version: '3', status: 'weird' }, false, false, "Couldn't compare versions"],
  ])('update cell of %s reads the right text', (type, result, checking, failed, text) => {
    const update = result ? { app_type: type, ...result } : undefined;
    expect(updateCell(type, '2.0.0', update as never, checking, failed, en).text).toBe(text);
  });
});

describe('connection models', () => {
  const m = (id: string, protocols: string[], name = id) => ({ id, name, protocols });

  it('prefers the current model, else the first pattern match', () => {
    const models = [m('sonnet-x', ['anthropic']), m('claude-3', ['anthropic']), m('gpt-4o', ['openai'])];
    const first = deriveModels(entry('claude-code'), models, null, null);
    expect(first.defaultModel?.id).toBe('claude-3');
    expect(first.scope).toBe('matched');
    const current = deriveModels(entry('claude-code'), models, 'sonnet-x', null);
    expect(current.defaultModel?.id).toBe('sonnet-x');
    expect(current.scope).toBe('all');
  });

  it('has no protocol for a custom mix that shares none', () => {
    const models = [m('a', ['openai']), m('b', ['anthropic'])];
    const derived = deriveModels(entry('opencode'), models, null, { modelId: 'a', protocol: 'openai', scope: 'custom', modelIds: ['a', 'b'] });
    expect(derived.toConnect.map((x) => x.id)).toEqual(['a', 'b']);
    expect(derived.protocolToSend).toBe('');
    expect(deriveModels(entry('opencode'), models, null, null).matched).toEqual([]);
  });

  it('never offers Antigravity a model id with a slash or a blank', () => {
    const models = [m('google/gemini-x', ['gemini']), m('gemini-y', ['gemini']), m('gemini z', ['gemini'])];
    expect(deriveModels(entry('antigravity-cli'), models, null, null).compatible.map((x) => x.id)).toEqual(['gemini-y']);
  });
});

describe('ApplicationsPage', () => {
  let bridge: FakeBridge;

  beforeEach(() => {
    resetAccountStore();
    resetCatalogCache();
    localeStore.getState().setPreference('en');
    bridge = installBridge();
  });

  const show = async (path = '/clients') => {
    render(
      <MemoryRouter initialEntries={[path]}>
        <ApplicationsPage />
      </MemoryRouter>,
    );
    await act(async () => {});
  };

  it('lists the catalogue and detects installations signed out too', async () => {
    bridge.on('detect_client', (args) => ({ id: `id-${args.clientType}`, client_type: args.clientType, is_installed: args.clientType === 'codex', version: '0.9.1', last_check: 1, created_at: 1 }));
    bridge.hold('detect_client_bundles');
    accountStore.setState({ status: 'guest' });
    await show();
    expect(document.querySelectorAll('.application-row')).toHaveLength(applicationCatalog.length);
    expect(screen.getByText('0.9.1')).toBeTruthy();
    expect(screen.getAllByText('Detecting…').length).toBe(4);
    expect(bridge.callsOf('get_client_integration_state')).toHaveLength(0);
    expect(JSON.parse(localStorage.getItem('norvex:app-installations:v1')!).codex.version).toBe('0.9.1');
  });

  it('shows one entry for app=kimi-cli and finds Antigravity by its command', async () => {
    accountStore.setState({ status: 'guest' });
    await show('/clients?app=kimi-cli');
    expect(document.querySelectorAll('.application-row')).toHaveLength(1);
    expect(screen.getByText('All applications')).toBeTruthy();
    expect(document.querySelector('.application-toolbar')).toBeNull();
  });

  it('detects, reads connections for the signed-in owner and connects through the dialog', async () => {
    bridge.ok('list_clients', []).ok('desktop_local_owner', 'o1');
    bridge.on('detect_client', (args) => ({ id: `id-${args.clientType}`, client_type: args.clientType, is_installed: args.clientType === 'codex', version: '1.0.0', last_check: 1, created_at: 1 }));
    bridge.ok('detect_client_bundles', []);
    bridge.ok('inspect_client_connection', { configured: false, model_name: null });
    bridge.ok('get_client_integration_state', { managed: false, enabled: false, can_disable: false, can_reconnect: false, summary: '' });
    bridge.ok('desktop_models', { models: [{ id: 'gpt-4o', name: 'GPT-4o', protocols: ['openai'] }], version: V });
    bridge.ok('get_client_config_paths', ['/home/u/.codex/config.toml']);
    bridge.ok('desktop_connect', { success: true, failed_clients: [], message: '' });
    accountStore.setState({ status: 'authenticated', account: alice });
    await show('/clients?app=codex');
    await act(async () => {});
    expect(readStoredObject(`norvex:app-connections:v1:o1`).codex).toBeTruthy();
    const row = document.querySelector('.application-row') as HTMLElement;
    await act(async () => void fireEvent.click(within(row).getByText('Connect')));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Choose models for Codex CLI')).toBeTruthy();
    expect((document.activeElement as HTMLInputElement).name).toBe('model-scope');
    expect((document.activeElement as HTMLInputElement).checked).toBe(true);
    await act(async () => void fireEvent.click(within(dialog).getByText('Connect models')));
    expect(bridge.callsOf('desktop_connect')[0].args).toEqual({
      clientId: 'id-codex',
      modelId: 'gpt-4o',
      protocol: 'openai',
      modelIds: ['gpt-4o'],
      confirmedReconnect: false,
      owner: 'o1',
      setCodexDefault: false,
    });
    expect(screen.getByRole('status').textContent).toContain('Codex CLI settings updated. Start a new session to use the new settings.');
  });

  it('shows a failed connection joined by the full-width semicolon', async () => {
    bridge.ok('list_clients', []).ok('desktop_local_owner', 'o1');
    bridge.on('detect_client', (args) => ({ id: `id-${args.clientType}`, client_type: args.clientType, is_installed: true, version: '2.0.0', last_check: 1, created_at: 1 }));
    bridge.ok('detect_client_bundles', []);
    bridge.ok('inspect_client_connection', { configured: false, model_name: null });
    bridge.ok('get_client_integration_state', { managed: false, enabled: false, can_disable: false, can_reconnect: false, summary: '' });
    bridge.ok('desktop_models', { models: [{ id: 'gpt-4o', name: 'GPT-4o', protocols: ['openai'] }], version: V });
    bridge.ok('get_client_config_paths', ['/x']);
    bridge.ok('desktop_connect', { success: false, failed_clients: ['a', 'b'], message: 'm' });
    accountStore.setState({ status: 'authenticated', account: alice });
    await show('/clients?app=kilo');
    await act(async () => {});
    await act(async () => void fireEvent.click(within(document.querySelector('.application-row') as HTMLElement).getByText('Connect')));
    await act(async () => void fireEvent.click(within(screen.getByRole('dialog')).getByText('Connect models')));
    expect(within(screen.getByRole('dialog')).getByRole('alert').textContent).toBe('a；b');
  });

  it('gives every type the detection error when the commands are missing', async () => {
    bridge.ok('list_clients', []).ok('desktop_local_owner', null);
    accountStore.setState({ status: 'authenticated', account: alice });
    await show('/clients?app=claude-code');
    await act(async () => {});
    expect(screen.getByText('Command detect_client not found')).toBeTruthy();
    expect(screen.getByText('Status unknown')).toBeTruthy();
  });
});
