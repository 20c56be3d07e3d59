// Connecting clients through the real window: the fake Norvex service over TLS, a private keyring, a fixture
// HOME with fake `claude` and `codex` CLIs and the user's own configuration files. Sign in, detect, connect
// Claude Code and Codex with two models, edit outside, reconnect, switch off, and the files are the user's again.
// Usage: node scenario_connect.mjs <path to norvex> <output folder>
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { startFakeService } from './fake_service.mjs';
import { check, runScenario, safeFixtureDir, sleep } from './lib.mjs';

const [binary, outDir] = process.argv.slice(2);

// The safe lookup drops folders below group- or world-writable ones: the HOME lives on a safe chain.
const home = safeFixtureDir('connect');
mkdirSync(join(home, '.local', 'bin'), { recursive: true, mode: 0o700 });
chmodSync(home, 0o700);
for (const [name, output] of [['claude', '2.0.14 (Claude Code)'], ['codex', 'codex-cli 0.46.0']]) {
  const file = join(home, '.local', 'bin', name);
  writeFileSync(file, `#!/bin/sh\n[ "$1" = --version ] || exit 2\nprintf '%s\\n' '${output}'\n`, { mode: 0o755 });
  chmodSync(file, 0o755);
}
const files = {
  settings: join(home, '.claude', 'settings.json'),
  config: join(home, '.codex', 'config.toml'),
  auth: join(home, '.codex', 'auth.json'),
};
const original = {
  settings: '{\n  "theme": "dark",\n  "env": {"MY_VAR": "kept"}\n}\n',
  config: '# my notes\napproval_policy = "on-request"\n\n[profiles.work]\nmodel = "o3"  # stays\n',
  auth: '{"OPENAI_API_KEY": "sk-user-own"}',
};
for (const key of Object.keys(files)) {
  mkdirSync(dirname(files[key]), { recursive: true });
  writeFileSync(files[key], original[key]);
}
const read = (key) => readFileSync(files[key], 'utf8');

// The fake service, with its test CA.
const serviceDir = resolve(outDir, 'connect-service');
rmSync(serviceDir, { recursive: true, force: true });
mkdirSync(serviceDir, { recursive: true, mode: 0o700 });
const { origin, caFile, control } = await startFakeService(serviceDir);

// A session bus and an unlocked keyring of our own; the window inherits them through the driver.
const [address, busPid] = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], {
  encoding: 'utf8',
})
  .trim()
  .split('\n');
process.on('exit', () => {
  try {
    process.kill(Number(busPid));
  } catch {
    // already gone
  }
});
Object.assign(process.env, {
  DBUS_SESSION_BUS_ADDRESS: address,
  HOME: home,
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_CACHE_HOME: join(home, 'cache'),
  NORVEX_TEST_SERVICE_ORIGIN: origin,
  NORVEX_TEST_API_ORIGIN: 'https://127.0.0.1',
  NORVEX_TEST_CA_FILE: caFile,
});
execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { input: 'pass', stdio: ['pipe', 'ignore', 'inherit'] });

const CHANGED = '配置已被外部修改，未覆盖当前配置。请重新检测后选择「重新接入」。';
const DONE = '已安全接入 Norvex；已保留原配置备份，请重启工具加载配置。';

runScenario(binary, outDir, async ({ bridge, screenshot }) => {
  const signedIn = await bridge('desktop_login_password', { username: 'alice', password: 'correct horse battery' });
  check('sign-in with the fake service', signedIn.ok?.status === 'authorized', JSON.stringify(signedIn));
  const owner = (await bridge('desktop_local_owner', {})).ok;
  check('the owner id of the session', typeof owner === 'string' && owner.length === 43, JSON.stringify(owner));

  const detected = await bridge('detect_clients', {});
  const byType = Object.fromEntries((detected.ok ?? []).map((r) => [r.client_type, r]));
  const claude = byType['claude-code'] ?? {};
  const codex = byType.codex ?? {};
  check('both CLIs are detected', claude.is_installed === true && codex.is_installed === true, JSON.stringify(detected).slice(0, 300));

  const refused = await bridge('desktop_connect', { clientId: claude.id, modelId: 'm1', modelIds: ['m1', 'm2'], protocol: 'anthropic', owner: 'someone-else' });
  check('another owner is refused before the service is asked', refused.err === 'DESKTOP_AUTH_REQUIRED', JSON.stringify(refused));
  const noProtocol = await bridge('desktop_connect', { clientId: claude.id, modelId: 'm1', modelIds: ['m1', 'm1'], protocol: 'anthropic', owner });
  check('duplicate models are refused', noProtocol.err === '无效模型或协议。', JSON.stringify(noProtocol));

  await control('POST', '/__control/inject', {
    path: '/api/desktop/integration',
    replies: [{ status: 200, json: { baseUrl: 'https://127.0.0.1', apiKey: `key_${'c'.repeat(32)}`, modelId: 'm1', modelIds: ['m2', 'm1'], clientType: 'claude-code' } }],
  });
  const connectArgs = (row, protocol, extra = {}) => ({ clientId: row.id, modelId: 'm1', modelIds: ['m1', 'm2'], protocol, owner, ...extra });
  const first = await bridge('desktop_connect', connectArgs(claude, 'anthropic'));
  check(
    'Claude Code is connected',
    first.ok?.success === true && first.ok?.model_name === 'm1' && first.ok?.updated_clients?.[0] === 'Claude Code' && first.ok?.message === DONE,
    JSON.stringify(first),
  );
  const second = await bridge('desktop_connect', connectArgs(codex, 'openai', { confirmedReconnect: null }));
  check('Codex is connected', second.ok?.success === true && second.ok?.updated_clients?.[0] === 'Codex', JSON.stringify(second));
  check('no answer carries a key', !JSON.stringify([first, second]).includes('key_'), '');

  const settings = JSON.parse(read('settings'));
  check('Claude settings hold the Norvex gateway', settings.env?.ANTHROPIC_BASE_URL === 'https://127.0.0.1' && settings.model === 'm1', read('settings'));
  check('and the user\'s own settings', settings.theme === 'dark' && settings.env?.MY_VAR === 'kept', read('settings'));
  const config = read('config');
  check('Codex holds the Norvex provider', config.includes('https://127.0.0.1/v1') && config.includes('model = "m1"'), config);
  check(
    'and every line the user had',
    ['# my notes\n', 'approval_policy = "on-request"\n', '[profiles.work]\n', 'model = "o3"  # stays\n'].every((l) => config.includes(l)),
    config,
  );

  const state = async (row) => (await bridge('get_client_integration_state', { clientId: row.id, displayOwner: owner })).ok ?? {};
  check('Claude Code is on', (await state(claude)).enabled === true, JSON.stringify(await state(claude)));
  check('Codex is on', (await state(codex)).enabled === true, JSON.stringify(await state(codex)));

  await sleep(500);
  const shot = await screenshot('connect-applications.png');
  check('the applications page after connecting is drawn', shot.drawn, shot.file);

  writeFileSync(files.config, `${read('config')}# edited by hand\n`);
  const changed = await state(codex);
  check('an outside edit shows as changed', changed.enabled === false && changed.can_reconnect === true, JSON.stringify(changed));
  const plain = await bridge('desktop_connect', connectArgs(codex, 'openai'));
  check('a plain reconnect keeps the edit', plain.err === CHANGED, JSON.stringify(plain));
  const confirmed = await bridge('desktop_connect', connectArgs(codex, 'openai', { confirmedReconnect: true }));
  check('a confirmed reconnect goes through', confirmed.ok?.success === true, JSON.stringify(confirmed));

  for (const row of [claude, codex]) {
    const off = await bridge('disable_client_integration', { clientId: row.id });
    check(`${row.name} is switched off`, off.ok === null, JSON.stringify(off));
  }
  for (const key of Object.keys(files)) check(`${key} is byte for byte what the user had`, read(key) === original[key], read(key));
  const backups = await bridge('list_backups', {});
  check(
    'the backup taken before the reconnect is listed',
    Array.isArray(backups.ok) && backups.ok.some((b) => b.client_id === codex.id),
    JSON.stringify(backups),
  );
});
