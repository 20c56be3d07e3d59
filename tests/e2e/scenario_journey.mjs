// A user's first session in the real window, by clicking: sign in against the fake Norvex service (TLS, test
// CA), see the account, the detected fake `claude` CLI, the model catalogue, usage and overview pages.
// Usage: node scenario_journey.mjs <path to norvex> <output folder>
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { check, request, runScenario, safeFixtureDir, sleep } from './lib.mjs';

const [binary, outDir] = process.argv.slice(2);
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The safe lookup drops every folder below one that group or others may write, so the fixture HOME lives
// on a safe chain, not under /tmp where run.sh puts its own.
const home = safeFixtureDir('journey');
mkdirSync(join(home, '.local', 'bin'), { recursive: true, mode: 0o700 });
mkdirSync(join(home, 'service'), { mode: 0o700 });
chmodSync(home, 0o700);
const claude = join(home, '.local', 'bin', 'claude');
writeFileSync(claude, `#!/bin/sh\n[ "$1" = --version ] || exit 2\nprintf '%s\\n' '2.0.14 (Claude Code)'\n`, { mode: 0o755 });
chmodSync(claude, 0o755);
Object.assign(process.env, {
  HOME: home,
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_CACHE_HOME: join(home, 'cache'),
});

// A session bus and an unlocked keyring of our own for the stored sign-in; the window inherits them.
const [address, busPid] = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], {
  encoding: 'utf8',
})
  .trim()
  .split('\n');
process.env.DBUS_SESSION_BUS_ADDRESS = address;
execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { input: 'pass', stdio: ['pipe', 'ignore', 'inherit'] });

// The fake service: it makes its CA in `service/`, prints "READY <port>" and serves until its stdin closes.
const fakeScript = fileURLToPath(new URL('../fakes/norvex_service.py', import.meta.url));
const fake = spawn('python3', [fakeScript, join(home, 'service')], { stdio: ['pipe', 'pipe', 'inherit'] });
process.on('exit', () => {
  fake.stdin.end();
  fake.kill('SIGTERM');
  try {
    process.kill(Number(busPid));
  } catch {
    // already gone
  }
});
const port = await new Promise((done, fail) => {
  let seen = '';
  fake.stdout.on('data', (chunk) => {
    seen += chunk;
    const ready = /READY (\d+)\n/.exec(seen);
    if (ready) done(Number(ready[1]));
  });
  fake.once('exit', (code) => fail(new Error(`the fake service ended (${code}) before it was ready`)));
});
const origin = `https://127.0.0.1:${port}`;
const caFile = join(home, 'service', 'ca.pem');
const ca = readFileSync(caFile);

function control(method, path, body) {
  return new Promise((done, fail) => {
    const req = httpsRequest(`${origin}${path}`, { method, ca, headers: { 'Content-Type': 'application/json' } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => (text += c));
      res.on('end', () => done(JSON.parse(text)));
    });
    req.on('error', fail);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

// A public catalogue entry shaped as the service sends it, so the catalogue page has a name and a price to show.
await control('POST', '/__control/state', {
  // The grant names the API origin itself, as the service does for the Anthropic protocol.
  integrationBaseUrls: { anthropic: origin, openai: `${origin}/v1` },
  catalog: {
    models: [
      {
        id: 'norvex-large',
        slug: 'norvex-large',
        name: 'Norvex Large',
        provider: 'Norvex',
        kind: 'general',
        isNew: true,
        savings: null,
        groups: [{ label: 'default', rates: [{ label: 'input', price: '1.25', unit: 'USD / 1M tokens' }] }],
      },
    ],
  },
});
Object.assign(process.env, {
  NORVEX_TEST_SERVICE_ORIGIN: origin,
  NORVEX_TEST_API_ORIGIN: origin,
  NORVEX_TEST_CA_FILE: caFile,
});

const USER = 'alice';
const PASSWORD = 'correct horse battery';

runScenario(binary, outDir, async (session) => {
  const { sync } = session;
  const s = session.path;

  // Polls `script` until it answers truthy; a slow machine gets a full minute.
  async function waitFor(script, what, args = []) {
    let last;
    for (let i = 0; i < 600; i += 1) {
      last = await sync(script, args).catch((e) => String(e));
      if (last === true) return true;
      await sleep(100);
    }
    check(`waits for ${what}`, false, JSON.stringify(last));
    return false;
  }
  async function find(css) {
    const found = await session.request('POST', '/element', { using: 'css selector', value: css });
    return found[ELEMENT];
  }
  async function click(css, what) {
    if (!(await waitFor(`const e = document.querySelector(arguments[0]); return !!e && !e.disabled;`, what, [css]))) return false;
    await session.request('POST', `/element/${await find(css)}/click`, {});
    return true;
  }
  async function type(css, text) {
    await session.request('POST', `/element/${await find(css)}/value`, { text });
  }
  const textOf = (css) => sync(`return document.querySelector(arguments[0])?.innerText ?? '';`, [css]);
  // Page and menu transitions must end first, or the snapshot catches a half-faded earlier frame.
  const SETTLED = `
    const done = arguments[0];
    Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})))
      .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`;
  async function shoot(name, what) {
    await session.async(SETTLED).catch(() => {});
    await sleep(300); // and let the compositor paint it
    const shot = await session.screenshot(name);
    check(`a screenshot of ${what} is saved`, shot.drawn, shot.file);
  }
  async function openPage(href, title) {
    await click(`.sidebar-navigation a[href="${href}"]`, `the ${title} link`);
    return waitFor(`return document.querySelector('.topbar-current')?.textContent === arguments[0];`, `the ${title} page`, [title]);
  }

  await waitFor(`return !!document.querySelector('.app-shell .topbar-current');`, 'the frame');
  // English texts for the checks and the screenshots.
  await sync(`localStorage.setItem('norvex:locale:v1', 'en'); return true;`);
  await request(session.base, 'POST', `${s}/url`, { url: 'norvex://localhost/dashboard' });
  await waitFor(`return document.documentElement.lang === 'en' && !!document.querySelector('.app-shell .topbar-current');`, 'the English frame');

  // Sign in with the password form.
  await click('.topbar-account button.btn-primary', 'the Sign in button');
  await waitFor(`return !!document.querySelector('[role="dialog"] input[name="username"]');`, 'the sign-in dialog');
  await type('[role="dialog"] input[name="username"]', USER);
  await type('[role="dialog"] input[name="password"]', PASSWORD);
  await shoot('journey-sign-in.png', 'the filled sign-in form');
  await click('[role="dialog"] form button[type="submit"]', 'the submit button');
  const signedIn = await waitFor(
    `return !!document.querySelector('.topbar-account .desktop-avatar') && !document.querySelector('[role="dialog"]');`,
    'the signed-in account area',
  );
  check('signing in by password closes the dialog and shows the account', signedIn, '');
  const balance = await textOf('.topbar-account .desktop-balance');
  check('the account area shows the fake balance', balance.includes('$12.50'), balance);
  check('the avatar carries the display name initial', (await textOf('.topbar-account .desktop-avatar')) === 'U', await textOf('.desktop-avatar'));
  await click('.topbar-account .desktop-avatar', 'the account menu button');
  await waitFor(`return !!document.querySelector('.desktop-menu-account');`, 'the account menu');
  const menu = await textOf('.desktop-menu-account');
  check('the account menu names the signed-in user', menu.includes('User user-1') && menu.includes('user-1@example.com'), menu);
  await shoot('journey-account.png', 'the signed-in account area');
  await sync(`document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return true;`);
  await waitFor(`return !document.querySelector('.desktop-menu-account');`, 'the account menu to close');
  const log = await control('GET', '/__control/log');
  check('the sign-in went to the fake service', log.some((e) => e.method === 'POST' && e.path === '/api/desktop/auth/password'), JSON.stringify(log.map((e) => e.path)));
  const page = await sync(`return document.documentElement.outerHTML;`);
  check('the password is nowhere in the page', !page.includes(PASSWORD), '');

  // The applications page lists the fake CLI as installed, with its version, and reads its state.
  await openPage('/clients', 'Applications');
  const claudeRow = `[...document.querySelectorAll('.application-row')].find((r) => r.querySelector('h2')?.textContent === 'Claude Code')`;
  const detected = await waitFor(
    `const row = ${claudeRow}; return !!row && row.querySelector('.version-number')?.textContent === '2.0.14' &&
       row.querySelector('.application-status')?.textContent === 'Not connected';`,
    'Claude Code detected and its state read',
  );
  check('the applications page lists the detected fake claude CLI', detected, await sync(`return ${claudeRow}?.innerText ?? null;`));
  const first = await sync(`return document.querySelector('.application-row h2')?.textContent;`);
  check('the installed client is listed first', first === 'Claude Code', first);
  const summary = await textOf('.application-summary');
  check('the summary counts one installed client', /^1\s+installed/.test(summary.trim()), summary);
  await shoot('journey-applications.png', 'the applications page');

  {
    const connectButton = `${claudeRow}?.querySelector('.application-model-action button')`;
    await sync(`${connectButton}.setAttribute('data-journey', 'connect'); return true;`);
    await click('[data-journey="connect"]', 'the Connect button of Claude Code');
    await waitFor(
      `const d = document.querySelector('[role="dialog"]'); const b = d?.querySelector('form button[type="submit"]'); return !!b && !b.disabled;`,
      'the connection dialog ready',
    );
    await shoot('journey-connect.png', 'the connection dialog');
    await click('[role="dialog"] form button[type="submit"]', 'the dialog submit button');
    const connectedNow = `const row = ${claudeRow}; return !document.querySelector('[role="dialog"]') && row?.querySelector('.application-status.is-connected')?.textContent === 'Configured';`;
    await waitFor(`return (() => { ${connectedNow} })() || !!document.querySelector('[role="dialog"] [role="alert"]');`, 'the connection outcome');
    const on = await sync(connectedNow);
    if (!on) {
      const refused = await sync(`return document.querySelector('[role="dialog"] [role="alert"]')?.textContent ?? null;`);
      await shoot('journey-connect-refused.png', 'the refused connection');
      check('connecting through the dialog turns the client on', false, refused);
    } else {
      check('connecting through the dialog turns the client on', on, '');
      await shoot('journey-connected.png', 'the connected client');
    }
  }

  // The model catalogue shows the fake service's public catalogue.
  await openPage('/models', 'Models');
  const listed = await waitFor(
    `const t = document.querySelector('.desktop-model-catalog table tbody')?.innerText ?? ''; return t.includes('Norvex Large') && t.includes('norvex-large');`,
    'the catalogue rows',
  );
  check('the model catalogue lists the fake model', listed, await textOf('.desktop-model-catalog'));
  await shoot('journey-models.png', 'the model catalogue');

  // Usage lists the fake's three records.
  await openPage('/stats', 'Usage');
  const usage = await waitFor(
    `const rows = document.querySelectorAll('main table tbody tr'); return rows.length === 3 && [...rows].every((r) => r.innerText.includes('norvex-large') && r.innerText.includes('codex'));`,
    'the usage rows',
  );
  check('the usage page lists the fake service records', usage, await textOf('main table'));
  const total = await textOf('.desktop-pagination');
  check('the usage page shows the total', total.includes('3'), total);
  await shoot('journey-usage.png', 'the usage page');

  // The overview shows the account totals, recent usage and the local applications.
  await openPage('/dashboard', 'Overview');
  const totals = await waitFor(
    `const t = document.querySelector('.overview-account')?.innerText ?? ''; return t.includes('$12.50') && t.includes('$3.00') && t.includes('7');`,
    'the overview totals',
  );
  check('the overview shows the fake account totals', totals, await textOf('.overview-account'));
  const recent = await waitFor(`return (document.querySelector('.overview-recent')?.innerText ?? '').includes('norvex-large');`, 'the recent usage');
  check('the overview lists recent usage', recent, await textOf('main'));
  const apps = await waitFor(`return !!document.querySelector('section.overview-apps');`, 'the local applications panel');
  check('the overview summarises the local applications', apps, await textOf('.overview-apps'));
  await shoot('journey-overview.png', 'the overview page');
});
