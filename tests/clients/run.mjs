// The real command-line clients against what the program writes: installs the pinned versions once into a
// cache folder, connects each client and protocol through the real window against the fake service, runs
// the tool once against a logging API server and prints one row per client and protocol.
// Usage: node run.mjs <path to norvex_testhooks> <output folder> <cache folder>
import { execFileSync, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import {
  chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHttpsFake } from '../e2e/fake_service.mjs';
import { check, runScenario, startPrivateKeyring } from '../e2e/lib.mjs';

const [binary, outArg, cacheArg] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const outDir = resolve(outArg);
const versionsFile = join(here, 'versions.json');
const versions = JSON.parse(readFileSync(versionsFile, 'utf8'));
// A model the fake service lists.
const MODEL = 'norvex-large';
const PROMPT = 'Reply with the word ok.';
// Generous: a run that takes longer has hung.
const TOOL_DEADLINE_MS = 240_000;

// client type, package, command, protocols the connection rules and the adapter allow, arguments.
const CLIENTS = [
  { type: 'claude-code', pkg: '@anthropic-ai/claude-code', command: 'claude', protocols: ['anthropic'], args: ['-p', PROMPT] },
  { type: 'codex', pkg: '@openai/codex', command: 'codex', protocols: ['openai'], args: ['exec', '--skip-git-repo-check', PROMPT] },
  { type: 'gemini-cli', pkg: '@google/gemini-cli', command: 'gemini', protocols: ['gemini'], args: ['-p', PROMPT] },
  { type: 'opencode', pkg: '@opencode/cli', command: 'opencode', protocols: ['openai', 'anthropic', 'gemini'], args: ['run', PROMPT] },
  { type: 'kilo', pkg: '@kilocode/cli', command: 'kilo', protocols: ['openai'], args: ['run', PROMPT] },
];

// The request paths that carry a model call, per protocol.
const MODEL_CALL = {
  anthropic: (path) => /^\/v1\/messages(\?|$)/.test(path),
  openai: (path) => /^\/v1\/(chat\/completions|responses)(\?|$)/.test(path),
  gemini: (path) => /^\/v1beta\/models\/[^/:]+:(stream)?[gG]enerateContent(\?|$)/.test(path),
};

const tail = (text, lines = 12) => text.trim().split('\n').slice(-lines).join('\n');

// ---- the installed tools ----------------------------------------------------------------------------------

// A tiny reading of `engines.node`: every ">=x.y.z" bound must hold; anything else is left to the tool.
function nodeTooOld(range) {
  const have = process.versions.node.split('.').map(Number);
  for (const [, bound] of (range ?? '').matchAll(/>=\s*v?(\d+(?:\.\d+){0,2})/g)) {
    const want = bound.split('.').map(Number);
    for (let i = 0; i < 3; i += 1) {
      if ((have[i] ?? 0) !== (want[i] ?? 0)) {
        if ((have[i] ?? 0) < (want[i] ?? 0)) return `needs Node.js ${range}, the machine has ${process.version}`;
        break;
      }
    }
  }
  return null;
}

// Installs the pinned versions into <cache>/<hash of the versions file> unless that folder is complete.
function install(cacheRoot, npmEnv) {
  const hash = createHash('sha256').update(readFileSync(versionsFile)).digest('hex').slice(0, 16);
  const prefix = join(cacheRoot, hash);
  const done = join(prefix, '.installed');
  if (existsSync(done)) return { prefix };
  rmSync(prefix, { recursive: true, force: true });
  mkdirSync(prefix, { recursive: true, mode: 0o700 });
  writeFileSync(join(prefix, 'package.json'), JSON.stringify({ private: true, dependencies: versions }, null, 2));
  console.log(`installing the pinned clients into ${prefix} …`);
  try {
    execFileSync('npm', ['install', '--prefix', prefix, '--no-audit', '--no-fund', '--save-exact'], {
      env: npmEnv,
      stdio: ['ignore', 'inherit', 'pipe'],
      maxBuffer: 64 << 20,
    });
  } catch (error) {
    return { prefix, error: `npm install failed: ${tail(String(error.stderr ?? error.message), 6)}` };
  }
  writeFileSync(done, `${new Date().toISOString()}\n`);
  return { prefix };
}

// Why a client cannot run here, or null.
function unusable(client, prefix, installError) {
  if (installError) return installError;
  const folder = join(prefix, 'node_modules', ...client.pkg.split('/'));
  let manifest;
  try {
    manifest = JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8'));
  } catch {
    return `${client.pkg} is not installed`;
  }
  if (manifest.version !== versions[client.pkg]) return `${client.pkg} ${manifest.version} installed, ${versions[client.pkg]} pinned`;
  const old = nodeTooOld(manifest.engines?.node);
  if (old) return old;
  if (!existsSync(join(prefix, 'node_modules', '.bin', client.command))) return `${client.pkg} installs no \`${client.command}\``;
  return null;
}

// ---- servers ---------------------------------------------------------------------------------------------

async function startServer(script, folder) {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  return startHttpsFake(script, folder);
}

// ---- one tool run ----------------------------------------------------------------------------------------

function runTool(command, args, { cwd, env }) {
  return new Promise((done) => {
    const child = spawn(command, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    let out = '';
    let err = '';
    child.stdout.on('data', (c) => (out = (out + c).slice(-20000)));
    child.stderr.on('data', (c) => (err = (err + c).slice(-20000)));
    const timer = setTimeout(() => {
      err += `\n(no exit after ${TOOL_DEADLINE_MS / 1000} s; stopped)`;
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }, TOOL_DEADLINE_MS);
    child.once('error', (e) => {
      clearTimeout(timer);
      done({ code: null, out, err: `${err}${e.message}` });
    });
    child.once('close', (code, signal) => {
      clearTimeout(timer);
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // The group has ended.
      }
      done({ code: code ?? signal, out, err });
    });
  });
}

// Ends what a tool of this run left behind (OpenCode keeps a service in the background): processes of the
// installed folder with the fixture HOME. Every row starts afresh and nothing outlives the run.
function endLeftovers(prefix, home) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (
        readlinkSync(`/proc/${entry}/exe`).startsWith(`${prefix}/`) &&
        readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)
      ) {
        process.kill(Number(entry), 'SIGTERM');
      }
    } catch {
      // Not ours to read, or already gone.
    }
  }
}

// The request the row is judged by: the first model call with the chosen model, else the first model call,
// else the first request at all.
function judge(log, protocol, key) {
  const modelOf = (entry) => {
    const fromPath = /\/models\/([^/:]+):/.exec(entry.path);
    if (protocol === 'gemini' && fromPath) return decodeURIComponent(fromPath[1]);
    try {
      return JSON.parse(entry.body ?? '{}').model ?? null;
    } catch {
      return null;
    }
  };
  const calls = log.filter((e) => MODEL_CALL[protocol](e.path));
  const entry = calls.find((e) => modelOf(e) === MODEL) ?? calls[0] ?? log[0];
  if (!entry) return { path: '(no request)', pathOk: false, keyOk: false, modelOk: false };
  const h = entry.headers;
  const query = new URL(entry.path, 'https://x').searchParams.get('key');
  const presented = [h.authorization?.replace(/^Bearer\s+/i, ''), h['x-api-key'], h['x-goog-api-key'], query];
  return {
    path: entry.path.split('?')[0],
    pathOk: MODEL_CALL[protocol](entry.path),
    keyOk: presented.includes(key),
    modelOk: modelOf(entry) === MODEL,
  };
}

// ---- the run ---------------------------------------------------------------------------------------------

const npmEnv = { ...process.env };
const cacheRoot = resolve(cacheArg);
mkdirSync(cacheRoot, { recursive: true, mode: 0o700 });
const { prefix, error: installError } = install(cacheRoot, npmEnv);

// The fixture HOME reaches the tools through `~/.npm-global/bin`, one of the program's search folders. The
// safe lookup drops folders below group- or world-writable ones, which the installed tools must pass anyway,
// so it lives beside them whatever folder the checkout is in.
const home = join(cacheRoot, 'home');
rmSync(home, { recursive: true, force: true });
mkdirSync(join(home, '.npm-global', 'bin'), { recursive: true, mode: 0o700 });
chmodSync(home, 0o700);
const work = join(home, 'work');
mkdirSync(work, { mode: 0o700 });

const service = await startServer(join(here, '..', 'fakes', 'norvex_service.py'), join(outDir, 'service'));
const api = await startServer(join(here, 'api_server.py'), join(outDir, 'api'));
const caBundle = join(outDir, 'ca-bundle.pem');
writeFileSync(caBundle, Buffer.concat([readFileSync(service.caFile), readFileSync(api.caFile)]));

for (const name of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete process.env[name];
Object.assign(process.env, {
  HOME: home,
  NORVEX_TEST_SERVICE_ORIGIN: service.origin,
  NORVEX_TEST_API_ORIGIN: api.origin,
  NORVEX_TEST_CA_FILE: service.caFile,
});
startPrivateKeyring();

// The tools get a plain environment: the fixture HOME, its search folder first, the test CAs trusted.
const toolEnv = {
  HOME: home,
  PATH: `${join(home, '.npm-global', 'bin')}:/usr/local/bin:/usr/bin:/bin`,
  LANG: 'C.UTF-8',
  TERM: 'dumb',
  CI: '1',
  NODE_EXTRA_CA_CERTS: caBundle,
  SSL_CERT_FILE: caBundle,
};
// A tool that does not start here (a missing platform package, say) is skipped. The first start also reads
// the large binaries from disk, which the program's version probe would otherwise wait for.
const rows = [];
for (const client of CLIENTS) {
  let why = unusable(client, prefix, installError);
  if (!why) {
    symlinkSync(join(prefix, 'node_modules', '.bin', client.command), join(home, '.npm-global', 'bin', client.command));
    const probe = await runTool(client.command, ['--version'], { cwd: work, env: toolEnv });
    if (probe.code !== 0) why = `\`${client.command} --version\` fails here (exit ${probe.code}): ${tail(`${probe.err}\n${probe.out}`, 4)}`;
  }
  for (const protocol of client.protocols) rows.push({ client, protocol, version: versions[client.pkg], skipped: why });
}
// Gemini CLI reads `~/.gemini/.env` only in a folder the user trusts; its own setting says so.
mkdirSync(join(home, '.gemini'), { recursive: true, mode: 0o700 });
writeFileSync(join(home, '.gemini', 'trustedFolders.json'), JSON.stringify({ [work]: 'TRUST_FOLDER' }));

runScenario(binary, outDir, async ({ bridge }) => {
  const signedIn = await bridge('desktop_login_password', { username: 'alice', password: 'correct horse battery' });
  check('sign-in with the fake service', signedIn.ok?.status === 'authorized', JSON.stringify(signedIn));
  const owner = (await bridge('desktop_local_owner', {})).ok;
  const detected = (await bridge('detect_clients', {})).ok ?? [];
  const byType = Object.fromEntries(detected.map((r) => [r.client_type, r]));

  for (const row of rows) {
    if (row.skipped) continue;
    const { client, protocol } = row;
    const found = byType[client.type];
    if (!found?.is_installed) {
      row.connectError = `not detected through the search path; is a folder above ${cacheRoot} group- or world-writable? (${JSON.stringify(found ?? null)})`;
      continue;
    }
    const key = `key_${randomBytes(16).toString('hex')}`;
    const connect = async () => {
      await service.control('POST', '/__control/reset');
      await service.control('POST', '/__control/inject', {
        path: '/api/desktop/integration',
        replies: [{ status: 200, json: { baseUrl: protocol === 'openai' ? `${api.origin}/v1` : api.origin, apiKey: key, modelId: MODEL, modelIds: [MODEL], clientType: client.type } }],
      });
      return bridge('desktop_connect', { clientId: found.id, modelId: MODEL, modelIds: [MODEL], protocol, owner, confirmedReconnect: true });
    };
    // The program gives a tool's version probe three seconds, which a large binary can miss on a busy machine:
    // one more attempt, and the first refusal is shown.
    let connected = await connect();
    if (connected.ok?.success !== true) {
      row.note = `the first connection attempt was refused: ${JSON.stringify(connected)}`;
      connected = await connect();
    }
    if (connected.ok?.success !== true) {
      row.connectError = `desktop_connect: ${JSON.stringify(connected)}`;
      continue;
    }
    await api.control('POST', '/__control/reset');
    const ran = await runTool(client.command, client.args, { cwd: work, env: toolEnv });
    endLeftovers(realpathSync(prefix), home);
    const log = await api.control('GET', '/__control/log');
    Object.assign(row, judge(log, protocol, key), { code: ran.code, output: tail(`${ran.err}\n${ran.out}`) });
    row.started = ran.code === 0;
    writeFileSync(join(outDir, `${client.command}-${protocol}.log`), `exit ${ran.code}\n--- stderr\n${ran.err}\n--- stdout\n${ran.out}\n--- requests\n${JSON.stringify(log, null, 1)}\n`);
    // Switching off is tidying, not what is checked: a tool that rewrites its own file keeps it changed.
    const off = await bridge('disable_client_integration', { clientId: found.id });
    if (off.err) row.note = [row.note, `switching off after the run: ${off.err}`].filter(Boolean).join('; ');
  }

  const yes = (v) => (v ? 'yes' : 'NO');
  const table = [['client', 'protocol', 'version', 'started', 'request path', 'key', 'model', 'result']];
  for (const row of rows) {
    const name = row.client.pkg;
    if (row.skipped) {
      table.push([name, row.protocol, row.version, '-', '-', '-', '-', 'SKIPPED']);
      continue;
    }
    row.passed = !row.connectError && row.started && row.pathOk && row.keyOk && row.modelOk;
    if (row.connectError) table.push([name, row.protocol, row.version, '-', '-', '-', '-', 'FAIL']);
    else table.push([name, row.protocol, row.version, yes(row.started), row.path, yes(row.keyOk), yes(row.modelOk), row.passed ? 'pass' : 'FAIL']);
  }
  const widths = table[0].map((_, i) => Math.max(...table.map((r) => String(r[i]).length)));
  console.log('');
  for (const line of table) console.log(line.map((cell, i) => String(cell).padEnd(widths[i])).join('  ').trimEnd());
  console.log('');
  for (const row of rows) {
    const label = `${row.client.pkg} ${row.version} (${row.protocol})`;
    if (row.note) console.log(`NOTE ${label}: ${row.note}`);
    if (row.skipped) console.log(`SKIPPED ${label}: ${row.skipped}`);
    else if (row.connectError) check(label, false, row.connectError);
    else {
      const what = [!row.started && `exit ${row.code}`, !row.pathOk && `request path ${row.path}`, !row.keyOk && 'not the issued key', !row.modelOk && 'not the chosen model'];
      check(label, row.passed, `${what.filter(Boolean).join(', ')}; the tool said:\n${row.output.replace(/^/gm, '    ')}`);
    }
  }
  check('at least one client ran', rows.some((r) => r.passed), 'every client was skipped or failed');
});
