// The account's model catalogue, cached per owner in memory and in local storage.
import { useSyncExternalStore } from 'react';
import { desktopApi, type CatalogModel } from './api';
import { currentTexts } from '../i18n';

export interface CachedCatalog {
  models: CatalogModel[];
  version?: string;
}

export const CATALOG_FRESH_MS = 30_000;
const STORED_LIMIT = 2 * 1024 * 1024;
const VERSION = /^[0-9a-f]{64}$/;

const memory = new Map<string, CachedCatalog | null>();
const fetchedAt = new Map<string, number>();
const inFlight = new Map<string, Promise<CachedCatalog>>();
const listeners = new Set<() => void>();

export function catalogStorageKey(owner: string): string {
  return `norvex:model-catalog:v1:${owner}`;
}

function isModelList(value: unknown): value is CatalogModel[] {
  return (
    Array.isArray(value) &&
    value.every(
      (m) =>
        typeof m === 'object' &&
        m !== null &&
        typeof m.id === 'string' &&
        typeof m.name === 'string' &&
        Array.isArray(m.protocols) &&
        m.protocols.every((p: unknown) => typeof p === 'string'),
    )
  );
}

function readStored(owner: string): CachedCatalog | null {
  try {
    const text = window.localStorage.getItem(catalogStorageKey(owner));
    if (text === null || text.length > STORED_LIMIT) return null;
    const value = JSON.parse(text);
    if (typeof value !== 'object' || value === null || !isModelList(value.models)) return null;
    if (value.version !== undefined && !(typeof value.version === 'string' && VERSION.test(value.version))) return null;
    return value.version === undefined ? { models: value.models } : { models: value.models, version: value.version };
  } catch {
    return null;
  }
}

export function readCachedCatalog(owner: string): CachedCatalog | null {
  if (memory.has(owner)) return memory.get(owner) ?? null;
  const value = readStored(owner);
  memory.set(owner, value);
  return value;
}

function store(owner: string, catalog: CachedCatalog) {
  memory.set(owner, catalog);
  try {
    window.localStorage.setItem(catalogStorageKey(owner), JSON.stringify(catalog));
  } catch {
    // Memory still holds it for this page.
  }
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useCachedCatalog(owner: string | null | undefined): CachedCatalog | null {
  return useSyncExternalStore(subscribe, () => (owner ? readCachedCatalog(owner) : null));
}

export function loadModelCatalog(owner: string, force = false): Promise<CachedCatalog> {
  const running = inFlight.get(owner);
  if (running) return running;
  const cached = readCachedCatalog(owner);
  const last = fetchedAt.get(owner);
  if (!force && cached && last !== undefined && Date.now() - last < CATALOG_FRESH_MS) return Promise.resolve(cached);

  const request = desktopApi.models(owner, cached?.version).then((reply) => {
    let current = readCachedCatalog(owner);
    if (!reply.notModified) {
      if (!Array.isArray(reply.models)) throw new Error(currentTexts().common.invalidCatalog);
      const next: CachedCatalog =
        reply.version === undefined ? { models: reply.models } : { models: reply.models, version: reply.version };
      const replaces =
        !current ||
        (reply.version !== undefined && reply.version !== current.version) ||
        (reply.version === undefined && current.version !== undefined) ||
        (reply.version === undefined && JSON.stringify(reply.models) !== JSON.stringify(current.models));
      if (replaces) {
        store(owner, next);
        current = next;
      }
    }
    if (!current) throw new Error(currentTexts().common.invalidCatalog);
    fetchedAt.set(owner, Date.now());
    return current;
  });
  const settled = request.finally(() => {
    if (inFlight.get(owner) === settled) inFlight.delete(owner);
  });
  inFlight.set(owner, settled);
  return settled;
}

// Test support.
export function resetCatalogCache() {
  memory.clear();
  fetchedAt.clear();
  inFlight.clear();
}
