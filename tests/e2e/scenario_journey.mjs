// A user's first session in the real window, by clicking: sign in against the fake Norvex service (TLS, test
// CA), see the account, the detected fake `claude` CLI, the model catalogue, usage and overview pages.
// Usage: node scenario_journey.mjs <path to norvex> <output folder>
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeService } from './fake_service.mjs';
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

process.on('exit', () => {
  try {
    process.kill(Number(busPid));
  } catch {
    // already gone
  }
});
const { origin, caFile, control } = await startFakeService(join(home, 'service'));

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
  // The screenshot waits for page and menu transitions itself; the pause lets the compositor catch up.
  async function shoot(name, what) {
    await sleep(300);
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
  // A real Escape key press through WebDriver's input actions.
  await session.request('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }],
  });
  await session.request('DELETE', '/actions');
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
    const focus = await sync(`const e = document.activeElement; return e ? e.getAttribute('name') + ':' + (e.checked ?? '') : null;`);
    check('the connection dialog opens on its chosen model scope', focus === 'model-scope:true', focus);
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

  // "Export this page" saves exactly the CSV the page built in ~/Downloads, numbered on a second export, and
  // the page says where. Anything but the page's own in-memory file is not downloaded.
  {
    const downloads = join(home, 'Downloads');
    await sync(`
      window.__built = [];
      const make = URL.createObjectURL.bind(URL);
      URL.createObjectURL = (blob) => {
        const url = make(blob);
        blob.arrayBuffer().then((b) => window.__built.push(btoa(String.fromCharCode(...new Uint8Array(b)))));
        return url;
      };
      return true;`);
    const exportButton = `//main//button[normalize-space()='Export this page']`;
    const saved = [];
    for (const [n, name] of [[1, 'norvex-usage-page-1.csv'], [2, 'norvex-usage-page-1 (1).csv']]) {
      const button = (await session.request('POST', '/element', { using: 'xpath', value: exportButton }))[ELEMENT];
      await session.request('POST', `/element/${button}/click`, {});
      const told = await waitFor(
        `return window.__built.length === arguments[0] && (document.querySelector('main .notice[role="status"]')?.textContent ?? '').includes(arguments[1]);`,
        `the page to report ${name}`,
        [n, name],
      );
      const built = Buffer.from((await sync(`return window.__built[arguments[0]] ?? '';`, [n - 1])) || '', 'base64');
      const file = join(downloads, name);
      const bytes = existsSync(file) ? readFileSync(file) : Buffer.alloc(0);
      check(`export ${n} is saved as ${name}, byte for byte the CSV the page built`, told && built.length > 100 && bytes.equals(built),
        `${bytes.length} bytes on disk, ${built.length} built`);
      saved.push(bytes);
    }
    check('the second export left the first file as it was', saved[0].equals(readFileSync(join(downloads, 'norvex-usage-page-1.csv'))), '');
    const notice = await textOf('main .notice[role="status"]');
    check('the page names the file and the folder', notice === `Saved norvex-usage-page-1 (1).csv in ${downloads}.`, notice);
    await shoot('journey-usage-exported.png', 'the usage page after an export');
    // A download of anything else (here a data: address) is refused; the next page export proves it ran.
    await sync(`const a = document.createElement('a'); a.href = 'data:text/plain,refused'; a.download = 'refused.txt';
      document.body.appendChild(a); a.click(); a.remove(); return true;`);
    const button = (await session.request('POST', '/element', { using: 'xpath', value: exportButton }))[ELEMENT];
    await session.request('POST', `/element/${button}/click`, {});
    await waitFor(`return (document.querySelector('main .notice[role="status"]')?.textContent ?? '').includes('(2).csv');`, 'the third export');
    check('a download the page did not build is not saved', !existsSync(join(downloads, 'refused.txt')), '');
    check('the window stays on its page', (await sync('return location.href;')) === 'norvex://localhost/stats', await sync('return location.href;'));
  }

  // 137 records with long model ids and large figures, at 900 px: figures stay on one line and ids wrap only
  // after their separators.
  {
    const models = ['claude-sonnet-4-5-20250929', 'openai/gpt-4.1-mini', 'models/gemini-2.5-pro', 'norvex-large'];
    const now = Math.floor(Date.now() / 1000);
    const items = Array.from({ length: 20 }, (_, i) => ({
      id: `wide-${i}`,
      createdAt: now - i * 977,
      model: models[i % models.length],
      source: i % 3 ? 'claude-code' : '',
      amountUsd: [0.024691, 1234.567891, 0.0000004, 98.7][i % 4],
      inputTokens: 1234567 + i,
      outputTokens: 98765,
    }));
    await control('POST', '/__control/inject', { path: '/api/desktop/usage', replies: [{ status: 200, json: { items, total: 137, page: 1, pageSize: 20 } }] });
    await session.request('POST', '/window/rect', { width: 900, height: 600 });
    await click(`main .page-header .row-actions .btn:not(:first-child)`, 'the Refresh button');
    await waitFor(`return document.querySelectorAll('main table tbody tr').length === 20 && (document.querySelector('.desktop-pagination')?.innerText ?? '').includes('137');`, 'the 137 records');
    const layout = await sync(`
      const lines = (node) => {
        const range = document.createRange();
        range.selectNodeContents(node);
        return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top / 4))).size;
      };
      const rows = [...document.querySelectorAll('main table tbody tr')];
      const figures = rows.flatMap((r) => [...r.cells].slice(3).map((c) => lines(c)));
      const idParts = rows.flatMap((r) => [...r.cells[1].querySelectorAll('span')].map((n) => lines(n)));
      return { figures: Math.max(...figures), idParts: Math.max(...idParts), text: rows[1].cells[5].textContent };`);
    check('at 900 px every figure of the usage table stays on one line', layout.figures === 1, JSON.stringify(layout));
    check('at 900 px a model id breaks only between its parts', layout.idParts === 1, JSON.stringify(layout));
    await shoot('journey-usage-900.png', 'the usage page at 900 px');
    await session.request('POST', '/window/rect', { width: 1200, height: 800 });
  }

  // The overview shows the account totals, recent usage and the local applications.
  await openPage('/dashboard', 'Overview');
  const totals = await waitFor(
    `const t = document.querySelector('.overview-account')?.innerText ?? ''; return t.includes('$12.50') && t.includes('$3.00') && t.includes('7');`,
    'the overview totals',
  );
  check('the overview shows the fake account totals', totals, await textOf('.overview-account'));
  const recent = await waitFor(`return (document.querySelector('.overview-recent')?.innerText ?? '').includes('norvex-large');`, 'the recent usage');
  check('the overview lists recent usage', recent, await textOf('main'));
  const charts = await waitFor(`return !!document.querySelector('.overview-charts .overview-bar');`, 'the usage charts');
  check('the overview charts the recent usage', charts, await textOf('.overview-usage'));
  const apps = await waitFor(`return !!document.querySelector('section.overview-apps');`, 'the local applications panel');
  check('the overview summarises the local applications', apps, await textOf('.overview-apps'));
  await shoot('journey-overview.png', 'the overview page');
});
