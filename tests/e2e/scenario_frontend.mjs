// Drives the front end in the real window: routes, the frame in three languages, the theme across a reload,
// the sign-in dialog and a screenshot of every screen.
// Usage: node scenario_frontend.mjs <path to norvex> <output folder>
import { check, request, runScenario, sleep } from './lib.mjs';

const [binary, outDir] = process.argv.slice(2);

runScenario(binary, outDir, async (session) => {
  const { sync } = session;
  const s = session.path;

  async function waitFor(script, what) {
    for (let i = 0; i < 300; i += 1) {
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
  await sleep(300);
  const loginShot = await session.screenshot('sign-in.png');
  check('a screenshot of the sign-in dialog is saved', loginShot.drawn, loginShot.file);
  await sync(`document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return true;`);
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
