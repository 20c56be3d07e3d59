import { afterEach, describe, expect, it, vi } from 'vitest';

async function freshStore() {
  vi.resetModules();
  return (await import('./appStore')).useAppStore;
}

afterEach(() => {
  localStorage.clear();
  document.documentElement.classList.remove('dark');
});

describe('appStore', () => {
  it.each([
    ['nothing stored', null, 'light'],
    ['a stored dark theme', '{"state":{"theme":"dark"},"version":0}', 'dark'],
    ['an unparsable record', '{"state":', 'light'],
  ])('starts from %s', async (_name, stored, theme) => {
    if (stored !== null) localStorage.setItem('norvex-storage', stored);
    const store = await freshStore();
    expect(store.getState().theme).toBe(theme);
  });

  it('writes only the theme with version 0 and switches the root class', async () => {
    localStorage.setItem('norvex-storage', '{"state":{"theme":"dark"},"version":0}');
    const store = await freshStore();
    store.getState().toggleTheme();
    expect(localStorage.getItem('norvex-storage')).toBe('{"state":{"theme":"light"},"version":0}');
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    store.getState().toggleTheme();
    expect(document.documentElement.classList.contains('dark')).toBe(true);
  });
});
