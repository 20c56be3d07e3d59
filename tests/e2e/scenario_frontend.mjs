// Drives the front end in the real window: routes, the frame in three languages, the theme across a reload,
// the sign-in dialog and a screenshot of every screen.
// Usage: node scenario_frontend.mjs <path to norvex> <output folder>
import { check, request, runScenario, sleep } from './lib.mjs';

const [binary, outDir] = process.argv.slice(2);

runScenario(binary, outDir, async (session) => {
  const { sync } = session;
  const s = session.path;

  // Polls `script` until it answers truthy; a slow machine gets a full minute.
  async function waitFor(script, what) {
    for (const deadline = Date.now() + 60_000; Date.now() < deadline; ) {
      const ok = await sync(script).catch(() => false);
      if (ok) return true;
      await sleep(100);
    }
    check(`waits for ${what}`, false, script);
    return false;
  }
  const frameReady = () => waitFor(`return !!document.querySelector('.app-shell .topbar-current');`, 'the frame');
  async function open(path) {
    await request(session.base, 'POST', `${s}/url`, { url: `norvex://localhost${path}` });
    await frameReady();
  }
  const text = (selector) => sync(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null;`);
  const path = () => sync('return location.pathname;');
  // A real key press through WebDriver's input actions, as a user's keyboard sends it.
  async function press(key) {
    await session.request('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
    });
    await session.request('DELETE', '/actions');
  }
  const ESCAPE = '\uE00C';
  // Draws each distinct non-Latin character of the element's text in the element's own font and counts the
  // different shapes: a machine without the script's font draws the same empty box for every one.
  const GLYPHS = `
    const [selector] = arguments;
    const element = document.querySelector(selector);
    if (!element) return { chars: 0, shapes: 0 };
    const text = [...element.querySelectorAll('*'), element].map((e) => e.textContent).join('');
    const wanted = /[\u0900-\u097F\u0E00-\u0E7F\u3040-\u30FF\u3400-\u9FFF\uAC00-\uD7AF]/;
    const chars = [...new Set([...text].filter((c) => wanted.test(c)))].slice(0, 24);
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 48;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    const font = '28px ' + getComputedStyle(element).fontFamily;
    const shapes = new Set();
    for (const c of chars) {
      context.clearRect(0, 0, 48, 48);
      context.font = font;
      context.textBaseline = 'top';
      context.fillText(c, 6, 6);
      const alpha = context.getImageData(0, 0, 48, 48).data.filter((_, i) => i % 4 === 3);
      shapes.add(alpha.join(','));
    }
    return { chars: chars.length, shapes: shapes.size, sample: chars.join('') };`;
  async function realGlyphs(selector, what, least) {
    const got = await sync(GLYPHS, [selector]);
    check(`${what} shows real glyphs`, got.chars >= least && got.shapes === got.chars, JSON.stringify(got));
  }
  // Lines taken by each text of the matched elements (one entry per element: its longest text's lines).
  const LINES = `
    return [...document.querySelectorAll(arguments[0])].map((element) => {
      let most = 0;
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top / 4)));
        most = Math.max(most, tops.size);
      }
      return most;
    });`;
  const windowSize = (width, height) => session.request('POST', '/window/rect', { width, height });

  await frameReady();
  check('the window starts on the Applications screen', (await path()) === '/clients', await path());
  const history = await sync('return history.length;');
  check('the start redirect adds no history entry', history === 1, String(history));

  for (const [from, to, title] of [
    ['/providers', '/models', 'Models'],
    ['/gateway', '/clients', 'Applications'],
    ['/no/such/screen', '/dashboard', 'Overview'],
    ['/settings', '/settings', 'Preferences'],
    ['/clients?app=claude-code', '/clients', 'Claude Code'],
  ]) {
    await open(from);
    await waitFor(`return document.querySelector('.topbar-current')?.textContent === ${JSON.stringify(title)};`, title);
    const [at, shown] = [await path(), await text('.topbar-current')];
    check(`${from} shows ${title}`, at === to && shown === title, `${at} ${shown}`);
  }

  // The frame in English, then in two other languages chosen through the stored preference.
  const languages = [
    ['en', { current: 'Overview', skip: 'Skip to content', theme: 'Use dark theme', nav: 'Applications', workspace: 'Workspace' }],
    ['de', { current: 'Übersicht', skip: 'Zum Inhalt springen', theme: 'Dunkles Design verwenden', nav: 'Anwendungen', workspace: 'Arbeitsbereich' }],
    ['ru', { current: 'Обзор', skip: 'Перейти к содержимому', theme: 'Тёмная тема', nav: 'Приложения', workspace: 'Рабочая область' }],
  ];
  for (const [code, want] of languages) {
    await sync(`localStorage.setItem('norvex:locale:v1', ${JSON.stringify(code)}); return true;`);
    await open('/dashboard');
    await waitFor(`return document.documentElement.lang === ${JSON.stringify(code)};`, `the ${code} page`);
    const got = await sync(`return {
      current: document.querySelector('.topbar-current')?.textContent,
      skip: document.querySelector('.skip-link')?.textContent,
      theme: document.querySelector('.theme-button')?.getAttribute('aria-label'),
      nav: document.querySelectorAll('.sidebar-navigation .nav-item')[1]?.textContent,
      workspace: document.querySelector('.topbar-breadcrumb')?.firstElementChild?.textContent,
    };`);
    const same = Object.keys(want).every((key) => got[key] === want[key]);
    check(`the frame speaks ${code}`, same, JSON.stringify(got));
    await waitFor(`return document.querySelector('.nav-version')?.textContent === 'v0.1.3';`, 'the version');
    const shot = await session.screenshot(`frame-${code}.png`);
    check(`a screenshot of the ${code} frame is saved`, shot.drawn, shot.file);
  }
  // Japanese and every language's own name (Preferences) are drawn with real glyphs, not empty boxes.
  await sync(`localStorage.setItem('norvex:locale:v1', 'ja'); return true;`);
  await open('/dashboard');
  await waitFor(`return document.documentElement.lang === 'ja' && document.querySelector('.topbar-current')?.textContent === '概要';`, 'the ja page');
  const jaShot = await session.screenshot('frame-ja.png');
  check('a screenshot of the ja frame is saved', jaShot.drawn, jaShot.file);
  await realGlyphs('.app-shell', 'the Japanese frame', 8);
  await open('/settings');
  await waitFor(`return !!document.querySelector('select[name="language"]');`, 'the language list');
  await realGlyphs('select[name="language"]', 'every language name (Korean, Japanese, Thai, Chinese, Hindi)', 12);
  await sync(`localStorage.setItem('norvex:locale:v1', 'en'); return true;`);

  // Signed out, every application's action reads "Sign in to connect to Norvex": at most two lines, in the
  // long languages too, at the opening size and at the small one.
  for (const [width, height] of [[1200, 800], [900, 600]]) {
    await windowSize(width, height);
    for (const code of ['en', 'ru', 'hi']) {
      await sync(`localStorage.setItem('norvex:locale:v1', ${JSON.stringify(code)}); return true;`);
      await open('/clients');
      await waitFor(`return document.documentElement.lang === ${JSON.stringify(code)} && document.querySelectorAll('.application-model-action .btn').length > 3;`, `the ${code} applications`);
      const lines = await sync(LINES, ['.application-model-action .btn']);
      check(`signed out, the ${code} action labels take at most two lines at ${width} px`, lines.every((n) => n >= 1 && n <= 2), JSON.stringify(lines));
      if (code !== 'en') {
        const shot = await session.screenshot(`applications-signed-out-${code}-${width}.png`);
        check(`a screenshot of the ${code} applications at ${width} px is saved`, shot.drawn, shot.file);
      }
    }
  }
  await windowSize(1200, 800);
  await sync(`localStorage.setItem('norvex:locale:v1', 'en'); return true;`);

  // The theme survives a reload.
  await open('/dashboard');
  await sync(`document.querySelector('.theme-button').click(); return true;`);
  await waitFor(`return document.documentElement.classList.contains('dark');`, 'the dark theme');
  await sleep(400);
  const darkShot = await session.screenshot('frame-dark.png');
  check('a screenshot of the dark frame is saved', darkShot.drawn, darkShot.file);
  await open('/dashboard');
  const stored = await sync(`return [document.documentElement.classList.contains('dark'), localStorage.getItem('norvex-storage'),
    document.querySelector('.theme-button').getAttribute('aria-label')];`);
  check(
    'the dark theme survives a reload',
    stored[0] === true && stored[1] === '{"state":{"theme":"dark"},"version":0}' && stored[2] === 'Use light theme',
    JSON.stringify(stored),
  );
  await sync(`document.querySelector('.theme-button').click(); return true;`);
  await waitFor(`return !document.documentElement.classList.contains('dark');`, 'the light theme');
  await sleep(400);
  const lightShot = await session.screenshot('frame-light.png');
  check('a screenshot of the light frame is saved', lightShot.drawn, lightShot.file);

  // The sign-in dialog opens from the top bar and closes on Escape.
  await waitFor(`return [...document.querySelectorAll('.topbar-account button')].some((b) => b.textContent === 'Sign in');`, 'the sign-in button');
  await sync(`[...document.querySelectorAll('.topbar-account button')].find((b) => b.textContent === 'Sign in').click(); return true;`);
  const dialogOpen = await waitFor(
    `const d = document.querySelector('[role="dialog"]'); return !!d && d.querySelector('h2')?.textContent === 'Sign in to Norvex' && !!d.querySelector('input[name="username"]');`,
    'the sign-in dialog',
  );
  check('the sign-in dialog opens', dialogOpen, '');
  const focused = await sync(`return document.activeElement?.getAttribute('name') ?? document.activeElement?.getAttribute('aria-label');`);
  check('the sign-in dialog opens on its first field', focused === 'username', focused);
  // Signed out without a reachable service, the account check fails with the service's own Chinese text.
  const alerted = await waitFor(`return /[\u4e00-\u9fff]/.test(document.querySelector('[role="dialog"] [role="alert"]')?.textContent ?? '');`, 'the Chinese failure text');
  await sleep(300);
  const loginShot = await session.screenshot('sign-in.png');
  check('a screenshot of the sign-in dialog is saved', loginShot.drawn, loginShot.file);
  if (alerted) await realGlyphs('[role="dialog"] [role="alert"]', 'the Chinese failure text', 4);
  await press(ESCAPE);
  const closed = await waitFor(`return !document.querySelector('[role="dialog"]');`, 'the dialog to close');
  check('Escape closes the sign-in dialog', closed, '');

  // Every screen renders (its commands may not exist yet: it must still show a state, not a blank page).
  for (const [route, name] of [
    ['/dashboard', 'overview'],
    ['/clients', 'applications'],
    ['/models', 'models'],
    ['/stats', 'usage'],
    ['/settings', 'preferences'],
  ]) {
    await open(route);
    const ok = await waitFor(`return (document.querySelector('main')?.textContent ?? '').trim().length > 0;`, `the ${name} screen`);
    await sleep(300);
    const shot = await session.screenshot(`page-${name}.png`);
    check(`the ${name} screen shows content`, ok && shot.drawn, shot.file);
  }
});
