// Drives the norvex window through WebKitWebDriver and checks the bridge, the page and the policy.
// Usage: node scenario_shell.mjs <path to norvex> <output folder>
import { check, request, runScenario, sessionCreated, sleep } from './lib.mjs';

const [binary, outDir] = process.argv.slice(2);

runScenario(binary, outDir, async (session) => {
  const { base, sync, bridge } = session;
  const s = session.path;
  let rows = 0;
  // A slow machine gets a full minute for the first page and for the reload below.
  for (const deadline = Date.now() + 60_000; rows === 0 && Date.now() < deadline; ) {
    rows = await sync(`return document.querySelectorAll('.application-list .application-row').length;`);
    if (rows === 0) await sleep(100);
  }
  const url = await request(base, 'GET', `${s}/url`);
  check('the window opens on the Applications screen', url === 'norvex://localhost/clients', url);
  check('the first page lists the applications', rows > 0, `rows=${rows}`);
  const title = await request(base, 'GET', `${s}/title`);
  check('the page title is Norvex', title === 'Norvex', title);

  const version = await bridge('plugin:app|version', {});
  check('plugin:app|version answers 0.1.3', version.ok === '0.1.3', JSON.stringify(version));
  const shown = await sync(`return document.querySelector('.nav-version')?.textContent ?? '';`);
  check('the frame shows the version', shown === 'v0.1.3', shown);

  const presets = await bridge('list_model_presets', {});
  check('list_model_presets round-trips', Array.isArray(presets.ok) && presets.ok.length > 0, JSON.stringify(presets).slice(0, 200));
  const provider = presets.ok?.[0]?.provider;
  const byProvider = await bridge('list_model_presets_by_provider', { provider });
  check('list_model_presets_by_provider round-trips', Array.isArray(byProvider.ok) && byProvider.ok.length > 0, JSON.stringify(byProvider).slice(0, 200));

  const release = await bridge('desktop_check_release', {});
  check('without a release key no update is offered', release.ok === null, JSON.stringify(release));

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
    // Kept in view above the screen, whose list may be taller than the window.
    a.style.cssText = 'position:fixed;top:60px;left:240px;z-index:1000;background:#fff;padding:4px';
    document.querySelector('main').appendChild(a);
    return a.id;`);
  const element = await request(base, 'POST', `${s}/element`, { using: 'css selector', value: `#${link}` });
  await request(base, 'POST', `${s}/element/${Object.values(element)[0]}/click`, {});
  await sleep(300);
  const handles = await request(base, 'GET', `${s}/window/handles`);
  const after = await request(base, 'GET', `${s}/url`);
  check('a new-window link leaves the window on its page', handles.length === 1 && after === url, `${JSON.stringify(handles)} ${after}`);
  await sync(`document.getElementById('e2e-new-window-link').remove();`);

  await sync(`setTimeout(() => { location = 'https://example.com/'; }, 0); return true;`);
  await sleep(500);
  const stayed = await request(base, 'GET', `${s}/url`);
  const stillBridged = await bridge('plugin:app|version', {});
  check(
    'a script sending the window to another origin leaves it where it was',
    stayed === url && stillBridged.ok === '0.1.3',
    `${stayed} ${JSON.stringify(stillBridged)}`,
  );

  const shot = await session.screenshot('main-window.png');
  check('a screenshot of the drawn page is saved', shot.drawn, shot.file);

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
  for (const deadline = Date.now() + 60_000; !reloaded && Date.now() < deadline; ) {
    await sleep(100);
    reloaded = await sync(`return window.__oldPage !== true && document.querySelectorAll('.application-list .application-row').length > 0;`).catch(() => false);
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

  // The build without test hooks ignores --automation. Its window never answers the driver, so the request
  // is given up after several times what the test-hook build took to start here.
  const plain = process.env.NORVEX_DEFAULT_BINARY;
  if (plain) {
    const created = await sessionCreated(plain, Math.max(10000, 5 * session.startMs));
    check('the build without test hooks refuses a WebDriver session', !created, 'a session was created');
  } else {
    console.log(`SKIPPED: the build without test hooks refuses a WebDriver session (${process.env.NORVEX_NO_DEFAULT_BINARY})`);
  }
});
