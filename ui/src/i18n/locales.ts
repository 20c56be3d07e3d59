import { create } from 'zustand';

export const SUPPORTED_LOCALES = ['en', 'ru', 'ko', 'ja', 'th', 'vi', 'zh-Hant', 'zh-Hans', 'pt', 'fr', 'de', 'es', 'hi'] as const;
export type Locale = (typeof SUPPORTED_LOCALES)[number];
export type LocalePreference = 'system' | Locale;

// The locales that read their texts from a dictionary keyed by the English source, in menu order.
export const DICTIONARY_LOCALES = ['ru', 'ko', 'ja', 'th', 'vi', 'zh-Hant', 'pt', 'fr', 'de', 'es', 'hi'] as const;
export type DictionaryLocale = (typeof DICTIONARY_LOCALES)[number];

export const DEFAULT_LOCALE: Locale = 'en';

export const LOCALE_NAMES: Record<Locale, string> = {
  en: 'English',
  ru: 'Русский',
  ko: '한국어',
  ja: '日本語',
  th: 'ไทย',
  vi: 'Tiếng Việt',
  'zh-Hant': '繁體中文',
  'zh-Hans': '简体中文',
  pt: 'Português',
  fr: 'Français',
  de: 'Deutsch',
  es: 'Español',
  hi: 'हिन्दी',
};

export const LOCALE_STORAGE_KEY = 'norvex:locale:v1';

export function isLocale(value: unknown): value is Locale {
  return typeof value === 'string' && (SUPPORTED_LOCALES as readonly string[]).includes(value);
}

export function isLocalePreference(value: unknown): value is LocalePreference {
  return value === 'system' || isLocale(value);
}

export function matchSystemLocale(tags: readonly string[]): Locale {
  for (const raw of tags) {
    let parsed: Intl.Locale;
    try {
      parsed = new Intl.Locale(String(raw).replace(/_/g, '-'));
    } catch {
      continue;
    }
    if (parsed.language === 'zh') {
      return parsed.maximize().script === 'Hant' ? 'zh-Hant' : 'zh-Hans';
    }
    if (isLocale(parsed.language)) return parsed.language;
  }
  return DEFAULT_LOCALE;
}

export function systemLocale(): Locale {
  if (typeof navigator === 'undefined') return DEFAULT_LOCALE;
  const list = navigator.languages && navigator.languages.length > 0 ? navigator.languages : [navigator.language];
  return matchSystemLocale(list.filter((tag): tag is string => typeof tag === 'string'));
}

export function readLocalePreference(): LocalePreference {
  try {
    const stored = window.localStorage.getItem(LOCALE_STORAGE_KEY);
    if (stored === 'zh-CN') return 'zh-Hans';
    return isLocalePreference(stored) ? stored : 'system';
  } catch {
    return 'system';
  }
}

function effective(preference: LocalePreference): Locale {
  return preference === 'system' ? systemLocale() : preference;
}

interface LocaleState {
  preference: LocalePreference;
  locale: Locale;
  setPreference: (preference: LocalePreference) => void;
  refreshSystemLocale: () => void;
}

const startPreference = readLocalePreference();

export const localeStore = create<LocaleState>()((set, get) => ({
  preference: startPreference,
  locale: effective(startPreference),
  setPreference: (preference) => {
    try {
      window.localStorage.setItem(LOCALE_STORAGE_KEY, preference);
    } catch {
      // The choice still holds for this session.
    }
    set({ preference, locale: effective(preference) });
  },
  refreshSystemLocale: () => {
    if (get().preference !== 'system') return;
    const next = systemLocale();
    if (next !== get().locale) set({ locale: next });
  },
}));
