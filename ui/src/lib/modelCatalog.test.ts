import { beforeEach, describe, expect, it } from 'vitest';
import { catalogStorageKey, loadModelCatalog, readCachedCatalog, resetCatalogCache } from './modelCatalog';
import { installBridge } from '../test/fakeBridge';

const V1 = 'a'.repeat(64);
const V2 = 'b'.repeat(64);
const models = [{ id: 'm1', name: 'One', protocols: ['openai'] }];

beforeEach(() => resetCatalogCache());

describe('stored catalogue', () => {
  function stored(text: string) {
    localStorage.setItem(catalogStorageKey('o'), text);
    return readCachedCatalog('o');
  }

  it('reads a value of exactly 2 MiB and ignores one character more', () => {
    const base = JSON.stringify({ models, version: V1 });
    const padded = base.slice(0, -1) + ' '.repeat(2 * 1024 * 1024 - base.length) + '}';
    expect(padded.length).toBe(2 * 1024 * 1024);
    expect(stored(padded)).toEqual({ models, version: V1 });
    resetCatalogCache();
    expect(stored(padded.slice(0, -1) + ' }')).toBeNull();
  });

  it.each([
    ['an upper-case version', JSON.stringify({ models, version: 'A'.repeat(64) })],
    ['a model without protocols', JSON.stringify({ models: [{ id: 'x', name: 'x' }] })],
    ['a null model', JSON.stringify({ models: [null] })],
    ['broken JSON', '{"models":'],
  ])('ignores %s', (_name, text) => {
    expect(stored(text)).toBeNull();
  });
});

describe('loadModelCatalog', () => {
  it('asks once within 30 s and again with force, sending the cached version', async () => {
    const bridge = installBridge().ok('desktop_models', { models, version: V1 });
    await loadModelCatalog('o');
    await loadModelCatalog('o');
    expect(bridge.callsOf('desktop_models')).toHaveLength(1);
    bridge.ok('desktop_models', { notModified: true, version: V1 });
    await expect(loadModelCatalog('o', true)).resolves.toEqual({ models, version: V1 });
    expect(bridge.callsOf('desktop_models')[1].args).toEqual({ owner: 'o', version: V1 });
    expect(JSON.parse(localStorage.getItem(catalogStorageKey('o'))!)).toEqual({ models, version: V1 });
  });

  it('rejects a notModified reply with nothing cached', async () => {
    installBridge().ok('desktop_models', { notModified: true, version: V1 });
    await expect(loadModelCatalog('o')).rejects.toThrow('Norvex returned an invalid model catalog.');
  });

  it('keeps the cache for the same version and replaces it for a versionless different list', async () => {
    const bridge = installBridge().ok('desktop_models', { models, version: V1 });
    await loadModelCatalog('o');
    const other = [{ id: 'm2', name: 'Two', protocols: ['anthropic'] }];
    bridge.ok('desktop_models', { models: other, version: V1 });
    expect((await loadModelCatalog('o', true)).models).toEqual(models);
    bridge.ok('desktop_models', { models: other });
    expect((await loadModelCatalog('o', true)).models).toEqual(other);
    bridge.ok('desktop_models', { models, version: V2 });
    expect(await loadModelCatalog('o', true)).toEqual({ models, version: V2 });
  });

  it('passes a native failure through unchanged', async () => {
    installBridge().fail('desktop_models', 'DESKTOP_AUTH_REQUIRED');
    await expect(loadModelCatalog('o')).rejects.toBe('DESKTOP_AUTH_REQUIRED');
    expect(readCachedCatalog('o')).toBeNull();
  });
});
