// Drives the norvex window through WebKitWebDriver and checks the bridge, the page and the policy.
// Usage: node drive_window.mjs <path to norvex> <output folder>
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { inflateSync } from 'node:zlib';
import { join } from 'node:path';

const [binary, outDir] = process.argv.slice(2);
const results = [];

function freePort() {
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
function pngLooksDrawn(png) {
  const idat = [];
  for (let at = 8; at + 8 <= png.length; ) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') idat.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const pixels = inflateSync(Buffer.concat(idat));
  return new Set(pixels).size > 64;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(payload.value)}`);
  return payload.value;
}

function check(name, ok, detail) {
  results.push({ name, ok });
  console.log(`${ok ? 'PASS' : 'FAIL'} ${name}${ok ? '' : `: ${detail}`}`);
}

// Runs a bridge call inside the page; settles to {ok} or {err}.
const BRIDGE_CALL = `
  const [cmd, args, done] = arguments;
  window.__NORVEX_BRIDGE__.invoke(cmd, args).then((ok) => done({ ok }), (err) => done({ err: String(err) }));`;

async function main() {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { stdio: 'inherit' });
  const base = `http://127.0.0.1:${port}`;
  let session;
  try {
    for (let i = 0; i < 100; i += 1) {
      try {
        await request(base, 'GET', '/status');
        break;
      } catch {
        await sleep(100);
      }
    }
    session = await request(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
      },
    });
    const s = `/session/${session.sessionId}`;
    const sync = (script, args = []) => request(base, 'POST', `${s}/execute/sync`, { script, args });
    const bridge = (cmd, args) => request(base, 'POST', `${s}/execute/async`, { script: BRIDGE_CALL, args: [cmd, args] });
    await request(base, 'POST', `${s}/timeouts`, { script: 30000 });

    let rows = 0;
    for (let i = 0; i < 300 && rows === 0; i += 1) {
      rows = await sync(`return document.querySelectorAll('[data-testid="preset-list"] li').length;`);
      if (rows === 0) await sleep(100);
    }
    const url = await request(base, 'GET', `${s}/url`);
    check('the window opens on the Applications screen', url === 'norvex://localhost/clients', url);
    check('the first page lists the seeded presets', rows > 0, `rows=${rows}`);
    const title = await request(base, 'GET', `${s}/title`);
    check('the page title is Norvex', title === 'Norvex', title);

    const version = await bridge('plugin:app|version', {});
    check('plugin:app|version answers 0.1.3', version.ok === '0.1.3', JSON.stringify(version));
    const shown = await sync(`return document.querySelector('.nav-version')?.textContent ?? '';`);
    check('the frame shows the version', shown === 'v0.1.3', shown);

    const presets = await bridge('list_model_presets', {});
    check('list_model_presets round-trips', Array.isArray(presets.ok) && presets.ok.length === rows, JSON.stringify(presets).slice(0, 200));
    const provider = presets.ok?.[0]?.provider;
    const byProvider = await bridge('list_model_presets_by_provider', { provider });
    check('list_model_presets_by_provider round-trips', Array.isArray(byProvider.ok) && byProvider.ok.length > 0, JSON.stringify(byProvider).slice(0, 200));

    const unknown = await bridge('no_such_command', {});
    check('an unknown command is rejected', unknown.err === 'Command no_such_command not found', JSON.stringify(unknown));
    const notWired = await bridge('desktop_check_releasex', {});
    check('a near-miss name is rejected', notWired.err === 'Command desktop_check_releasex not found', JSON.stringify(notWired));
    const missing = await bridge('get_model', {});
    check('a missing key is rejected', missing.err === 'command get_model missing required key id', JSON.stringify(missing));
    const wrongType = await bridge('get_model', { id: 5 });
    check(
      'a wrong argument type is rejected',
      wrongType.err === 'invalid args `id` for command `get_model`: invalid type: integer `5`, expected a string',
      JSON.stringify(wrongType),
    );
    const plugin = await bridge('plugin:updater|check', {});
    check('other shell commands are refused', plugin.err === 'plugin:updater|check not allowed', JSON.stringify(plugin));

    const headers = await request(base, 'POST', `${s}/execute/async`, {
      script: `
        const done = arguments[0];
        Promise.all(['/', '/clients', document.querySelector('link[rel=stylesheet]').getAttribute('href')].map((p) =>
          fetch(p).then((r) => ({ path: p, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy') }))))
          .then(done, (e) => done(String(e)));`,
      args: [],
    });
    const [root, deep, css] = Array.isArray(headers) ? headers : [{}, {}, {}];
    const scriptSrc = /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='/;
    check('the index page carries the policy with the script hash', scriptSrc.test(root.csp ?? ''), JSON.stringify(root));
    check('a route path gets the index page with the policy', deep.type === 'text/html' && scriptSrc.test(deep.csp ?? ''), JSON.stringify(deep));
    check('the stylesheet has no policy header', css.type === 'text/css' && css.csp === null, JSON.stringify(css));

    const inline = await request(base, 'POST', `${s}/execute/async`, {
      script: `
        const done = arguments[0];
        const el = document.createElement('script');
        el.textContent = 'window.__inlineRan = true;';
        document.body.appendChild(el);
        setTimeout(() => done(window.__inlineRan === true), 200);`,
      args: [],
    });
    check('an injected inline script does not run', inline === false, String(inline));

    const rect = await request(base, 'GET', `${s}/window/rect`);
    check('the window opens at 1200 x 800', rect.width === 1200 && rect.height === 800, JSON.stringify(rect));

    const resized = await request(base, 'POST', `${s}/window/rect`, { width: 1000, height: 700 });
    check('the window can be resized', resized.width === 1000 && resized.height === 700, JSON.stringify(resized));
    const shrunk = await request(base, 'POST', `${s}/window/rect`, { width: 500, height: 400 });
    check('the window cannot shrink below 800 x 600', shrunk.width >= 800 && shrunk.height >= 600, JSON.stringify(shrunk));
    await request(base, 'POST', `${s}/window/rect`, { width: 1200, height: 800 });

    const link = await sync(`
      const a = document.createElement('a');
      a.id = 'e2e-new-window-link';
      a.href = 'tel:+10000000000';
      a.target = '_blank';
      a.textContent = 'call';
      document.querySelector('main').appendChild(a);
      return a.id;`);
    const element = await request(base, 'POST', `${s}/element`, { using: 'css selector', value: `#${link}` });
    await request(base, 'POST', `${s}/element/${Object.values(element)[0]}/click`, {});
    await sleep(300);
    const handles = await request(base, 'GET', `${s}/window/handles`);
    const after = await request(base, 'GET', `${s}/url`);
    check('a new-window link leaves the window on its page', handles.length === 1 && after === url, `${JSON.stringify(handles)} ${after}`);
    await sync(`document.getElementById('e2e-new-window-link').remove();`);

    const png = await request(base, 'GET', `${s}/screenshot`);
    const file = join(outDir, 'main-window.png');
    const bytes = Buffer.from(png, 'base64');
    writeFileSync(file, bytes);
    check('a screenshot of the drawn page is saved', pngLooksDrawn(bytes), file);

    const sameDocument = await request(base, 'POST', `${s}/execute/async`, {
      script: `
        const done = arguments[0];
        const call = window.__NORVEX_BRIDGE__.invoke('list_model_presets', {});
        location.hash = '#main-content';
        call.then((ok) => done(Array.isArray(ok)), (err) => done(String(err)));`,
      args: [],
    });
    check('a call answers across a same-page navigation', sameDocument === true, String(sameDocument));

    // Calls left running by a page that reloads must not answer the new page's calls, whose ids restart.
    await sync(`
      document.querySelector('.theme-button').click();
      window.__oldPage = true;
      for (let i = 0; i < 2000; i += 1) window.__NORVEX_BRIDGE__.invoke('list_model_presets', {}).catch(() => {});
      setTimeout(() => location.reload(), 0);
      return true;`);
    let reloaded = false;
    for (let i = 0; i < 300 && !reloaded; i += 1) {
      await sleep(100);
      reloaded = await sync(`return window.__oldPage !== true && document.querySelectorAll('[data-testid="preset-list"] li').length > 0;`).catch(() => false);
    }
    check('the page reloads', reloaded, 'no new page');
    const versions = await request(base, 'POST', `${s}/execute/async`, {
      script: `
        const done = arguments[0];
        const bridge = window.__NORVEX_BRIDGE__;
        Promise.all(Array.from({ length: 500 }, () => bridge.invoke('plugin:app|version', {})))
          .then((all) => done(all.filter((v) => v !== '0.1.3').length), (err) => done(String(err)));`,
      args: [],
    });
    check('answers of the reloaded page reach only their own calls', versions === 0, String(versions));
    const reshown = await sync(`return document.querySelector('.nav-version')?.textContent ?? '';`);
    check('the reloaded frame shows the version', reshown === 'v0.1.3', reshown);
    const stored = await sync(`return [document.documentElement.classList.contains('dark'), localStorage.getItem('norvex-storage')];`);
    check(
      'the chosen theme survives a reload',
      stored[0] === true && stored[1] === '{"state":{"theme":"dark"},"version":0}',
      JSON.stringify(stored),
    );
    await sync(`document.querySelector('.theme-button').click(); return true;`);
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

main();
