import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import App from './App';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let container: HTMLElement | null = null;

async function openAt(path: string) {
  window.history.replaceState(null, '', path);
  const before = window.history.length;
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root!.render(<App />));
  return { added: window.history.length - before };
}

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  root = null;
  container = null;
});

describe('routes', () => {
  it.each([
    ['/', '/clients', 'Applications'],
    ['/providers', '/models', 'Models'],
    ['/gateway', '/clients', 'Applications'],
    ['/no/such/page', '/dashboard', 'Overview'],
    ['/settings', '/settings', 'Preferences'],
    ['/stats', '/stats', 'Usage'],
  ])('%s shows %s without a new history entry', async (from, to, title) => {
    const { added } = await openAt(from);
    expect(window.location.pathname).toBe(to);
    expect(added).toBe(0);
    expect(container!.querySelector('.topbar-current')?.textContent).toBe(title);
    expect(container!.querySelector('.nav-item.active')?.textContent).toContain(title);
  });
});
