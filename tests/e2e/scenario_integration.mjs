// The integration commands through the real window: bad, unknown and fresh client ids.
// Usage: node scenario_integration.mjs <path to norvex> <output folder>
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { check, runScenario } from './lib.mjs';

const [binary, outDir] = process.argv.slice(2);

const BAD_ID = '无效客户端 ID。';
const MISSING = '客户端不存在，请重新检测。';
const DAMAGED = '接入记录或恢复快照缺失、损坏或路径不匹配。未认定为 Norvex 已开启；请保留备份并检查接入记录，勿直接覆盖配置。';
const NOT_MANAGED = '未由 Norvex 管理；已有配置属于外部配置，开启需确认供应商和模型。';

// The answer as the page received it, keys in the order they came (WebDriver would hand back its own order).
const AS_TEXT = `
  const [cmd, args, done] = arguments;
  window.__NORVEX_BRIDGE__.invoke(cmd, args).then((ok) => done({ ok: JSON.stringify(ok) }), (err) => done({ err: String(err) }));`;

runScenario(binary, outDir, async ({ bridge, async: run }) => {
  // The first answer proves the database is open; the client row is then added as detection would.
  const unknown = await bridge('get_client_integration_state', { clientId: 'no-such-client' });
  check('an unknown client id', unknown.err === MISSING, JSON.stringify(unknown));
  const db = join(process.env.XDG_DATA_HOME, 'norvex', 'database.db');
  const settings = join(process.env.HOME, '.claude', 'settings.json');
  execFileSync('sqlite3', [
    db,
    `INSERT INTO clients (id, name, type, is_installed, config_path, created_at, updated_at)
     VALUES ('fresh-1', 'Claude Code', 'claude-code', 1, '${settings.replaceAll("'", "''")}', 1, 1);`,
  ]);

  for (const clientId of ['../fresh-1', 'a.b', 'x'.repeat(129), '']) {
    const state = await bridge('get_client_integration_state', { clientId });
    check(`state refuses the client id ${JSON.stringify(clientId.slice(0, 12))}`, state.err === BAD_ID, JSON.stringify(state));
    const off = await bridge('disable_client_integration', { clientId });
    check(`disable refuses the client id ${JSON.stringify(clientId.slice(0, 12))}`, off.err === BAD_ID, JSON.stringify(off));
  }

  const expected = {
    managed: false,
    codex_default_managed: false,
    enabled: false,
    can_disable: false,
    can_reconnect: false,
    summary: NOT_MANAGED,
  };
  for (const args of [{ clientId: 'fresh-1' }, { clientId: 'fresh-1', displayOwner: null }]) {
    const fresh = await run(AS_TEXT, ['get_client_integration_state', args]);
    check(
      `a fresh client is not managed (${JSON.stringify(args)})`,
      fresh.ok === JSON.stringify(expected),
      JSON.stringify(fresh),
    );
  }

  // A displayed owner must be the signed-in one; nobody is signed in here.
  const shown = await bridge('get_client_integration_state', { clientId: 'fresh-1', displayOwner: 'owner-1' });
  check('a displayed owner nobody signed in as is refused', typeof shown.err === 'string' && shown.ok === undefined, JSON.stringify(shown));

  const none = await bridge('disable_client_integration', { clientId: 'fresh-1' });
  check('disabling without a record is refused as damaged', none.err === DAMAGED, JSON.stringify(none));
  const missing = await bridge('disable_client_integration', { clientId: 'no-such-client' });
  check('disabling an unknown client', missing.err === MISSING, JSON.stringify(missing));
  const noKey = await bridge('disable_client_integration', {});
  check('disabling needs a client id', noKey.err === 'command disable_client_integration missing required key clientId', JSON.stringify(noKey));
});
