// Client detection through the real window: a private HOME with fake `claude` and `codex` clients on the
// safe search path, then the detection and client read commands over the bridge.
// Usage: node scenario_discovery.mjs <path to norvex> <output folder>
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { check, runScenario, safeFixtureDir } from './lib.mjs';

const [binary, outDir] = process.argv.slice(2);

// The safe lookup drops every folder below one that group or others may write, so the fixture HOME lives
// on a safe chain, not under /tmp where run.sh puts its own.
const home = safeFixtureDir('discovery');
mkdirSync(join(home, '.local', 'bin'), { recursive: true, mode: 0o700 });
chmodSync(home, 0o700);
const fakeCli = (name, output) => {
  const file = join(home, '.local', 'bin', name);
  writeFileSync(file, `#!/bin/sh\n[ "$1" = --version ] || exit 2\nprintf '%s\\n' '${output}'\n`, { mode: 0o755 });
  chmodSync(file, 0o755);
};
fakeCli('claude', '2.0.14 (Claude Code)');
fakeCli('codex', 'codex-cli 0.46.0');
Object.assign(process.env, {
  HOME: home,
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_CACHE_HOME: join(home, 'cache'),
});

const missingRow = 'Database error: no rows returned by a query that expected to return at least one row';
const unsupported = '不支持检测此应用。';

runScenario(binary, outDir, async ({ bridge }) => {
  const claude = await bridge('detect_client', { clientType: 'claude-code' });
  const row = claude.ok ?? {};
  check(
    'detect_client stores and returns the CLI with its version',
    row.client_type === 'claude-code' && row.name === 'Claude Code' && row.is_installed === true && row.version === '2.0.14' &&
      row.config_path === join(home, '.claude', 'settings.json') && row.created_at <= row.updated_at,
    JSON.stringify(claude),
  );
  const again = await bridge('get_client', { id: row.id });
  check('get_client reads the stored row', JSON.stringify(again.ok) === JSON.stringify(row), JSON.stringify(again));

  for (const clientType of ['windsurf', 'Codex', '']) {
    const refused = await bridge('detect_client', { clientType });
    check(`detect_client refuses ${JSON.stringify(clientType)}`, refused.err === unsupported, JSON.stringify(refused));
  }
  const afterRefusals = await bridge('list_clients', {});
  // The Applications page detects on its own too, so only the refused types must be absent.
  const refusedRows = (afterRefusals.ok ?? []).filter((r) => ['windsurf', 'Codex', ''].includes(r.client_type));
  check('a refused type writes no row', Array.isArray(afterRefusals.ok) && refusedRows.length === 0, JSON.stringify(afterRefusals));
  const noArg = await bridge('detect_client', {});
  check('detect_client needs clientType', noArg.err === 'command detect_client missing required key clientType', JSON.stringify(noArg));

  const all = await bridge('detect_clients', {});
  const rows = all.ok ?? [];
  const byType = Object.fromEntries(rows.map((r) => [r.client_type, r]));
  check('detect_clients writes a row for each of the 22 types', rows.length === 22 && Object.keys(byType).length === 22, JSON.stringify(all).slice(0, 300));
  check('the codex CLI is found with its version', byType.codex?.is_installed === true && byType.codex?.version === '0.46.0', JSON.stringify(byType.codex));
  check('an absent client is stored as not installed', byType['gemini-cli']?.is_installed === false, JSON.stringify(byType['gemini-cli']));
  check('a second detection keeps id, name and created_at', byType['claude-code']?.id === row.id && byType['claude-code']?.created_at === row.created_at, JSON.stringify(byType['claude-code']));
  const listed = await bridge('list_clients', {});
  // The page may detect again meanwhile and move the timestamps, so compare the rows by id and type.
  const identity = (list) => JSON.stringify((list ?? []).map((r) => `${r.id}:${r.client_type}`).sort());
  check('list_clients answers the same rows', identity(listed.ok) === identity(rows), JSON.stringify(listed).slice(0, 300));

  const bundles = await bridge('detect_client_bundles', {});
  check(
    'detect_client_bundles answers the four bundle clients in order',
    JSON.stringify((bundles.ok ?? []).map((r) => r.client_type)) === JSON.stringify(['codex-desktop', 'workbuddy', 'cursor-desktop', 'opencode-desktop']),
    JSON.stringify(bundles).slice(0, 300),
  );

  const unknown = await bridge('get_client', { id: 'no-such-client' });
  check('get_client of an unknown id gives the database text', unknown.err === missingRow, JSON.stringify(unknown));

  const paths = await bridge('get_client_config_paths', { clientId: byType.codex?.id });
  check(
    'get_client_config_paths lists the codex files',
    JSON.stringify(paths.ok) === JSON.stringify([join(home, '.codex', 'config.toml'), join(home, '.codex', 'auth.json')]),
    JSON.stringify(paths),
  );
  const connection = await bridge('inspect_client_connection', { clientId: byType['copilot-cli']?.id });
  check(
    'inspect_client_connection answers a ClientConnection',
    connection.ok?.configured === false && connection.ok?.summary === '此客户端仅支持检测与备份，不支持第三方接入状态检查。',
    JSON.stringify(connection),
  );

  const apps = await bridge('detect_desktop_applications', {});
  check(
    'detect_desktop_applications lists the 14 known AI applications',
    Array.isArray(apps.ok) && apps.ok.length === 14 && apps.ok.every((a) => a.known && a.category === 'ai'),
    JSON.stringify(apps).slice(0, 300),
  );
});
