// Shared helpers of the end-to-end scenarios: WebKitWebDriver, a session on the real window, bridge calls,
// checks and screenshots. A scenario is `scenario_<name>.mjs` run by run.sh with <binary> <output folder>.
import { execFileSync, spawn } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { inflateSync } from 'node:zlib';
import { join } from 'node:path';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { dirname, isAbsolute, resolve } from 'node:path';

// A session bus and an unlocked Secret Service of the scenario's own, nobody signed in; the window inherits
// them through the driver. Both end with the scenario.
export function startPrivateKeyring() {
  const [address, pid] = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], {
    encoding: 'utf8',
  })
    .trim()
    .split('\n');
  process.env.DBUS_SESSION_BUS_ADDRESS = address;
  process.on('exit', () => {
    try {
      process.kill(Number(pid));
    } catch {
      // already gone
    }
  });
  execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { input: 'pass', stdio: ['pipe', 'ignore', 'inherit'] });
}

// The exit code of a skipped scenario (the e2e tests' SKIP_RETURN_CODE).
export const SKIPPED = 77;

// Why `path` or one of its ancestors (links followed) is not a folder closed to group and others; '' when
// none is. The program's safe lookup keeps only executables below such a chain.
export function unsafeAncestor(path) {
  for (let p = resolve(path); ; p = dirname(p)) {
    let st;
    try {
      st = statSync(p);
    } catch {
      return `${p} cannot be read`;
    }
    if (!st.isDirectory()) return `${p} is not a folder`;
    if (st.mode & 0o022) return `${p} may be written by group or others`;
    if (p === dirname(p)) return '';
  }
}

// A fresh private folder (0700, removed when the scenario ends) on a safe chain, for fixtures the safe lookup
// must keep: under the user's cache folder ($NORVEX_TEST_CACHE_HOME from run.sh, $XDG_CACHE_HOME or
// ~/.cache), never the build folder, which may lie below /tmp. The same rule as tests/support/safe_dir.hpp.
// Without such a folder the scenario is skipped with the reason.
export function safeFixtureDir(name) {
  const { NORVEX_TEST_CACHE_HOME, XDG_CACHE_HOME, HOME } = process.env;
  const candidates = [NORVEX_TEST_CACHE_HOME, XDG_CACHE_HOME].filter((p) => p && isAbsolute(p));
  if (HOME && isAbsolute(HOME)) candidates.push(join(HOME, '.cache'));
  let why = 'no folder safe for the fixtures (every ancestor closed to group and others)';
  if (candidates.length === 0) why += ': neither XDG_CACHE_HOME nor HOME is set';
  for (const base of candidates) {
    let unsafe = existsSync(base) ? '' : unsafeAncestor(dirname(base));
    if (!unsafe && !existsSync(base)) mkdirSync(base, { mode: 0o700 });
    unsafe ||= unsafeAncestor(base);
    if (unsafe) {
      why += `; ${unsafe}`;
      continue;
    }
    const dir = mkdtempSync(join(base, `norvex-e2e-${name}-`));
    chmodSync(dir, 0o700);
    process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
    return dir;
  }
  console.log(`SKIPPED: ${why}`);
  process.exit(SKIPPED);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A blank snapshot inflates to a handful of byte values; a drawn page to many.
export function pngLooksDrawn(png) {
  const idat = [];
  for (let at = 8; at + 8 <= png.length; ) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') idat.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const pixels = inflateSync(Buffer.concat(idat));
  return new Set(pixels).size > 64;
}

export async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(payload.value)}`);
  return payload.value;
}

const results = [];

export function check(name, ok, detail) {
  results.push({ name, ok });
  console.log(`${ok ? 'PASS' : 'FAIL'} ${name}${ok ? '' : `: ${detail}`}`);
}

// Runs a bridge call inside the page; settles to {ok} or {err}.
export const BRIDGE_CALL = `
  const [cmd, args, done] = arguments;
  window.__NORVEX_BRIDGE__.invoke(cmd, args).then((ok) => done({ ok }), (err) => done({ err: String(err) }));`;

// `root` and every process below it, from /proc.
export function processTree(root) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // The process ended while we looked.
    }
  }
  const tree = [root];
  for (let at = 0; at < tree.length; at += 1) {
    for (const [pid, parent] of parents) if (parent === tree[at]) tree.push(pid);
  }
  return tree;
}

export function terminate(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // Already gone.
    }
  }
}

// Starts WebKitWebDriver on a free port and waits until it answers; `env` is the environment it and the
// programs it starts get.
export async function startDriver({ stdio = 'inherit', env = process.env } = {}) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { stdio, env });
  const base = `http://127.0.0.1:${port}`;
  // A loaded machine may take long to start it; a minute only catches a driver that never comes up.
  for (const deadline = Date.now() + 60_000; ; ) {
    try {
      await request(base, 'GET', '/status');
      break;
    } catch (error) {
      if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not answer on ${base}: ${error}`);
      await sleep(50);
    }
  }
  return { driver, base };
}

// Asks WebKitWebDriver for a session on `binary` started with `--automation`. A program that does not allow
// automation never answers the driver, so the request is given up after `waitMs`; resolves whether a session
// was created. The driver and the program it started are ended either way.
export async function sessionCreated(binary, waitMs) {
  const { driver, base } = await startDriver({ stdio: 'ignore' });
  try {
    const attempt = request(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
    }).then(() => true, () => false);
    return await Promise.race([attempt, sleep(waitMs).then(() => false)]);
  } finally {
    terminate(processTree(driver.pid).slice(1));
    driver.kill('SIGTERM');
  }
}

// Starts WebKitWebDriver and a session on the real executable, runs `body(session)`, then ends both and
// exits with the checks' outcome. `session` offers: base, path (`/session/<id>`), request(method, path, body)
// relative to the session, sync(script, args), async(script, args), bridge(cmd, args), screenshot(name) and
// startMs, how long the session took to start.
export async function runScenario(binary, outDir, body, { args = ['--automation'] } = {}) {
  const { driver, base } = await startDriver();
  let session;
  try {
    const started = Date.now();
    session = await request(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    const s = `/session/${session.sessionId}`;
    const api = {
      base,
      startMs: Date.now() - started,
      path: s,
      request: (method, path, payload) => request(base, method, `${s}${path}`, payload),
      sync: (script, scriptArgs = []) => request(base, 'POST', `${s}/execute/sync`, { script, args: scriptArgs }),
      async: (script, scriptArgs = []) => request(base, 'POST', `${s}/execute/async`, { script, args: scriptArgs }),
      bridge: (cmd, cmdArgs) => request(base, 'POST', `${s}/execute/async`, { script: BRIDGE_CALL, args: [cmd, cmdArgs] }),
      // Waits for running transitions and two frames first, and takes the picture again while it comes out
      // blank: on a slow machine a page that has just changed may not be painted yet. Endless or paused
      // animations (the sign-in artwork) never finish, so only running ones with an end are awaited.
      async screenshot(name) {
        const file = join(outDir, name);
        let drawn = false;
        for (let attempt = 0, deadline = Date.now() + 60_000; !drawn && (attempt === 0 || Date.now() < deadline); attempt += 1) {
          if (attempt > 0) await sleep(300);
          await request(base, 'POST', `${s}/execute/async`, {
            script: `const done = arguments[0];
              const ending = document.getAnimations().filter((a) => a.playState === 'running' &&
                Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity));
              Promise.all(ending.map((a) => a.finished.catch(() => null)))
                .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`,
            args: [],
          }).catch(() => null);
          const png = await request(base, 'GET', `${s}/screenshot`);
          const bytes = Buffer.from(png, 'base64');
          writeFileSync(file, bytes);
          drawn = pngLooksDrawn(bytes);
        }
        return { file, drawn };
      },
    };
    // Bounds every bridge call; a loaded machine answers well within it.
    await request(base, 'POST', `${s}/timeouts`, { script: 120_000 });
    await body(api);
  } catch (error) {
    check('the WebDriver session runs', false, error.stack ?? String(error));
  } finally {
    if (session) await request(base, 'DELETE', `/session/${session.sessionId}`).catch(() => {});
    driver.kill('SIGTERM');
  }
  const failed = results.filter((r) => !r.ok).length;
  console.log(`${results.length - failed} passed, ${failed} failed`);
  process.exit(failed === 0 && results.length > 0 ? 0 : 1);
}
