// Start-up benchmark: the real window (test-hook build) against a bare WebKitGTK window, both started by
// WebKitWebDriver, alternating, each run with a fresh HOME. For each program it prints the median time
// from the session request to the first answered bridge call, the summed PSS of the program and its WebKit
// processes one second later, and the mean round trip of 1,000 sequential trivial calls; then the ratios.
// Usage: node startup.mjs <norvex_testhooks> <bare_window> [runs]
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { processTree, request, sleep, startDriver, terminate } from '../e2e/lib.mjs';

const [norvex, bare, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 5);
const CALLS = 1000;

// Each program's trivial call, ready or not: null until the bridge exists in a loaded page.
const programs = {
  norvex: {
    binary: norvex,
    one: `const done = arguments[0];
      const b = window.__NORVEX_BRIDGE__;
      if (!b) { done(null); return; }
      b.invoke('plugin:app|version', {}).then((v) => done(v), (e) => done('error ' + e));`,
    loop: `const [n, done] = arguments;
      const b = window.__NORVEX_BRIDGE__;
      (async () => { const t = performance.now(); for (let i = 0; i < n; i += 1) await b.invoke('plugin:app|version', {});
        return (performance.now() - t) / n; })().then(done, (e) => done('error ' + e));`,
  },
  bare: {
    binary: bare,
    one: `const done = arguments[0];
      const b = window.__BARE__;
      if (!b) { done(null); return; }
      b.invoke('0.1.3').then(done);`,
    loop: `const [n, done] = arguments;
      const b = window.__BARE__;
      (async () => { const t = performance.now(); for (let i = 0; i < n; i += 1) await b.invoke('0.1.3');
        return (performance.now() - t) / n; })().then(done, (e) => done('error ' + e));`,
  },
};

function pssKiB(pid) {
  try {
    const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

async function measure(name) {
  const program = programs[name];
  const home = mkdtempSync(join(tmpdir(), 'norvex-bench-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
  };
  const { driver, base } = await startDriver({ stdio: 'ignore', env });
  let session;
  let tree = [];
  try {
    const started = process.hrtime.bigint();
    session = await request(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program.binary, args: ['--automation'] } } },
    });
    const s = `/session/${session.sessionId}`;
    let answer = null;
    while (answer === null) {
      answer = await request(base, 'POST', `${s}/execute/async`, { script: program.one, args: [] }).catch(() => null);
    }
    const startMs = Number(process.hrtime.bigint() - started) / 1e6;
    if (answer !== '0.1.3') throw new Error(`${name}: first call answered ${answer}`);

    await sleep(1000);
    const [root] = processTree(driver.pid).slice(1, 2);
    tree = processTree(root);
    const pss = tree.reduce((sum, pid) => sum + pssKiB(pid), 0) / 1024;

    await request(base, 'POST', `${s}/timeouts`, { script: 120000 });
    const roundTrip = await request(base, 'POST', `${s}/execute/async`, { script: program.loop, args: [CALLS] });
    if (typeof roundTrip !== 'number') throw new Error(`${name}: ${roundTrip}`);
    return { startMs, pss, roundTripUs: roundTrip * 1000 };
  } finally {
    if (session) await request(base, 'DELETE', `/session/${session.sessionId}`).catch(() => {});
    driver.kill('SIGTERM');
    terminate(tree);
    for (let i = 0; i < 50 && tree.some((pid) => existsSync(`/proc/${pid}`)); i += 1) await sleep(100);
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const results = { norvex: [], bare: [] };
for (let run = 0; run < runs; run += 1) {
  for (const name of run % 2 ? ['bare', 'norvex'] : ['norvex', 'bare']) results[name].push(await measure(name));
}

const figures = {};
for (const name of ['bare', 'norvex']) {
  figures[name] = {
    startMs: median(results[name].map((r) => r.startMs)),
    pss: median(results[name].map((r) => r.pss)),
    roundTripUs: median(results[name].map((r) => r.roundTripUs)),
  };
}
const row = (label, f) =>
  `${label.padEnd(22)}${f.startMs.toFixed(0).padStart(10)} ms${f.pss.toFixed(1).padStart(12)} MiB${f.roundTripUs.toFixed(1).padStart(12)} us`;
console.log(`medians of ${runs} alternating runs, fresh HOME each`);
console.log(`${''.padEnd(22)}${'start-up'.padStart(13)}${'PSS +1 s'.padStart(16)}${'round trip'.padStart(15)}`);
console.log(row('bare WebKitGTK window', figures.bare));
console.log(row('norvex', figures.norvex));
const b = figures.bare;
const n = figures.norvex;
console.log(
  `${'ratio (goal)'.padEnd(22)}${`${(n.startMs / b.startMs).toFixed(2)}x (1.3)`.padStart(13)}` +
    `${`${(n.pss / b.pss).toFixed(2)}x (1.2)`.padStart(16)}${`${(n.roundTripUs / b.roundTripUs).toFixed(2)}x (1.1)`.padStart(15)}`,
);
