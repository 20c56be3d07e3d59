// Small JSON objects kept in local storage; anything odd reads as empty.
const READ_LIMIT = 64_000;

export function readStoredObject<T>(key: string): Record<string, T> {
  try {
    const text = window.localStorage.getItem(key);
    if (text === null || text.length > READ_LIMIT) return {};
    const value = JSON.parse(text);
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
    return value as Record<string, T>;
  } catch {
    return {};
  }
}

export function writeStoredObject(key: string, value: object) {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Kept in memory for this page.
  }
}

export const INSTALLATIONS_KEY = 'norvex:app-installations:v1';
export const connectionsKey = (owner: string) => `norvex:app-connections:v1:${owner}`;
