// Slow answers in the real window: `desktop_connect` waits on a stalled service while the page makes other calls,
// and in some rounds the page is reloaded before the slow answer comes. Every call still gets one answer (or,
// for the page that is gone, none), and the window lives on through every round.
// Usage: node scenario_slow_reply.mjs <path to norvex> <output folder> [rounds]
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeService } from './fake_service.mjs';
import { check, runScenario, safeFixtureDir, sleep, startPrivateKeyring } from './lib.mjs';

const [binary, outDir, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? process.env.NORVEX_SLOW_REPLY_ROUNDS ?? 4);
// Longer than the engine keeps an idle script context (10 to 20 s), so the answer outlives the one it came in.
const STALL_SECONDS = 25;

// The safe lookup drops folders below group- or world-writable ones.
const home = safeFixtureDir('slow-reply');
mkdirSync(join(home, '.local', 'bin'), { recursive: true, mode: 0o700 });
mkdirSync(join(home, 'service'), { mode: 0o700 });
chmodSync(home, 0o700);
const claude = join(home, '.local', 'bin', 'claude');
writeFileSync(claude, `#!/bin/sh\n[ "$1" = --version ] || exit 2\nprintf '%s\\n' '2.0.14 (Claude Code)'\n`, { mode: 0o755 });
chmodSync(claude, 0o755);

const { origin, caFile, control } = await startFakeService(join(home, 'service'));

Object.assign(process.env, {
  HOME: home,
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_CACHE_HOME: join(home, 'cache'),
  NORVEX_TEST_SERVICE_ORIGIN: origin,
  NORVEX_TEST_API_ORIGIN: 'https://127.0.0.1',
  NORVEX_TEST_CA_FILE: caFile,
});
startPrivateKeyring();

// Starts a call without waiting for it; its outcome lands in window.__slow[key] of this page load.
const START_CALL = `
  const [key, cmd, args] = arguments;
  window.__slow = window.__slow || {};
  window.__NORVEX_BRIDGE__.invoke(cmd, args).then((ok) => (window.__slow[key] = { ok }), (err) => (window.__slow[key] = { err: String(err) }));
  return true;`;
const OUTCOME = `return (window.__slow || {})[arguments[0]] ?? null;`;

runScenario(binary, outDir, async ({ bridge, sync, async: runAsync, request }) => {
  const signedIn = await bridge('desktop_login_password', { username: 'alice', password: 'correct horse battery' });
  check('sign-in with the fake service', signedIn.ok?.status === 'authorized', JSON.stringify(signedIn));
  const owner = (await bridge('desktop_local_owner', {})).ok;
  const row = ((await bridge('detect_clients', {})).ok ?? []).find((r) => r.client_type === 'claude-code') ?? {};
  check('the fake claude CLI is detected', row.is_installed === true, JSON.stringify(row));
  // A lone surrogate, which JSON.stringify writes as an escape strict JSON refuses, still gets its one answer.
  // It is made inside the page, so no JSON on the way to it can change it.
  const loneCall = (cmd, args) =>
    runAsync(
      `const [cmd, args, done] = arguments; const lone = String.fromCharCode(0xd800);
       window.__NORVEX_BRIDGE__.invoke(cmd.replace('@', lone), Object.fromEntries(Object.entries(args).map(([k, v]) => [k, v.replace('@', lone)])))
         .then((ok) => done({ ok }), (err) => done({ err: typeof err === 'string' ? err : 'not a string: ' + String(err) }));`,
      [cmd, args],
    );
  const lone = await loneCall('get_client', { id: 'a@' });
  check('a lone surrogate in an argument is an argument error naming it and the command', typeof lone.err === 'string' && lone.err.includes('`id`') && lone.err.includes('get_client'), JSON.stringify(lone));
  const loneName = await loneCall('get_client@', { id: 'x' });
  check('a lone surrogate in the name is refused as an unknown command', typeof loneName.err === 'string' && loneName.err.startsWith('Command get_client'), JSON.stringify(loneName));
  const connectArgs = { clientId: row.id, modelId: 'm1', modelIds: ['m1', 'm2'], protocol: 'anthropic', owner };

  const outcome = async (key) => {
    // Generous: the service stalls, the program gives up on it after its own time limit, and a call may
    // first wait behind the slow call of the round before.
    for (const deadline = Date.now() + 180_000; Date.now() < deadline; ) {
      const value = await sync(OUTCOME, [key]);
      if (value) return value;
      await sleep(250);
    }
    return null;
  };
  const isAnswer = (v) => !!v && (v.ok !== undefined || (typeof v.err === 'string' && !v.err.includes('SyntaxError')));

  for (let round = 1; round <= rounds; round += 1) {
    const reload = round % 2 === 0;
    await control('POST', '/__control/inject', {
      path: '/api/desktop/integration',
      replies: [
        {
          stall: STALL_SECONDS,
          status: 200,
          json: { baseUrl: 'https://127.0.0.1', apiKey: `key_${'c'.repeat(32)}`, modelId: 'm1', modelIds: ['m1', 'm2'], clientType: 'claude-code' },
        },
      ],
    });
    await sync(START_CALL, [`connect${round}`, 'desktop_connect', connectArgs]);
    await sleep(1000);
    await sync(START_CALL, [`list${round}`, 'list_clients', {}]);
    await sync(START_CALL, [`detect${round}`, 'detect_clients', {}]);
    if (reload) {
      await sleep(1000);
      await request('POST', '/refresh', {});
      // The new page makes its own call while the old page's answers are still due.
      await sync(START_CALL, [`after${round}`, 'list_clients', {}]);
      const after = await outcome(`after${round}`);
      check(`round ${round}: the reloaded page's call is answered`, Array.isArray(after?.ok), JSON.stringify(after));
      // Let the old page's answers come back to a page that is gone.
      await sleep(3000);
    } else {
      const answers = [await outcome(`connect${round}`), await outcome(`list${round}`), await outcome(`detect${round}`)];
      check(`round ${round}: the slow call and the calls meanwhile are each answered`, answers.every(isAnswer), JSON.stringify(answers).slice(0, 400));
    }
    const alive = await bridge('list_clients', {});
    check(`round ${round}: the window answers after the slow answer`, Array.isArray(alive.ok), JSON.stringify(alive).slice(0, 200));
  }
});
