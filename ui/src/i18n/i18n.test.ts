import { afterEach, describe, expect, it, vi } from 'vitest';
import { matchSystemLocale, DICTIONARY_LOCALES, isLocalePreference } from './locales';
import { ALL_SOURCES, DICTIONARY_LAYERS, TEXTS, TRANSLATORS, mergeDictionaries } from './texts';

function setLanguages(list: string[]) {
  Object.defineProperty(window.navigator, 'languages', { value: list, configurable: true });
  Object.defineProperty(window.navigator, 'language', { value: list[0] ?? '', configurable: true });
}

async function freshLocales() {
  vi.resetModules();
  return import('./locales');
}

afterEach(() => setLanguages(['en-US']));

describe('locale matching', () => {
  it.each([
    [['zh-HK', 'en'], 'zh-Hant'],
    [['zh-TW'], 'zh-Hant'],
    [['zh'], 'zh-Hans'],
    [['zh-CN'], 'zh-Hans'],
    [['zh_SG'], 'zh-Hans'],
    [['pt-BR'], 'pt'],
    [['en-GB'], 'en'],
    [['xx-unknown-!!', 'de-AT'], 'de'],
    [['tlh', 'de-AT'], 'de'],
    [['sv'], 'en'],
    [[], 'en'],
  ])('%j gives %s', (tags, locale) => {
    expect(matchSystemLocale(tags)).toBe(locale);
  });

  it('accepts system and the thirteen codes as preferences only', () => {
    expect(isLocalePreference('system')).toBe(true);
    expect(isLocalePreference('zh-Hant')).toBe(true);
    for (const bad of ['zh-CN', 'EN', '', null, undefined, 7]) expect(isLocalePreference(bad)).toBe(false);
  });
});

describe('stored preference', () => {
  it.each([
    ['zh-CN', 'zh-Hans', 'zh-Hans'],
    ['fr', 'fr', 'fr'],
    ['zh-TW', 'system', 'en'],
    ['"de"', 'system', 'en'],
    [null, 'system', 'en'],
  ])('stored %s starts with preference %s and locale %s', async (stored, preference, locale) => {
    if (stored !== null) localStorage.setItem('norvex:locale:v1', stored);
    const { localeStore } = await freshLocales();
    expect(localeStore.getState().preference).toBe(preference);
    expect(localeStore.getState().locale).toBe(locale);
    expect(localStorage.getItem('norvex:locale:v1')).toBe(stored);
  });

  it('stores a new preference as plain text and follows the system only for system', async () => {
    const { localeStore } = await freshLocales();
    localeStore.getState().setPreference('de');
    expect(localStorage.getItem('norvex:locale:v1')).toBe('de');
    setLanguages(['ja-JP']);
    localeStore.getState().refreshSystemLocale();
    expect(localeStore.getState().locale).toBe('de');
    localeStore.getState().setPreference('system');
    expect(localeStore.getState().locale).toBe('ja');
    setLanguages(['ko', 'en']);
    localeStore.getState().refreshSystemLocale();
    expect(localeStore.getState().locale).toBe('ko');
  });
});

describe('translator', () => {
  it('keeps placeholders without a value and braces without params', () => {
    const en = TRANSLATORS.en;
    expect(en('Resend in {seconds}s', '{seconds} 秒后重发')).toBe('Resend in {seconds}s');
    expect(en('Resend in {seconds}s', '{seconds} 秒后重发', {})).toBe('Resend in {seconds}s');
    expect(en('{a} and {b}', '', { a: 1 })).toBe('1 and {b}');
    expect(en('{toString}', '', {})).toBe('{toString}');
  });

  it('shows Chinese for zh-Hans, the dictionary entry elsewhere and English without one', () => {
    expect(TRANSLATORS['zh-Hans']('Sign in', '登录')).toBe('登录');
    expect(TRANSLATORS.de('Sign in', '登录')).toBe('Anmelden');
    expect(TRANSLATORS.de('No such text', '无')).toBe('No such text');
    expect(TRANSLATORS.fr('constructor', '')).toBe('constructor');
  });

  it.each([
    ['ru', 'Войти', 'Повторная отправка через {seconds} с'],
    ['ja', 'ログイン', '再送まであと{seconds}秒'],
    ['de', 'Anmelden', 'Erneut senden in {seconds} s'],
  ] as const)('%s carries the given sample rows', (locale, signIn, resend) => {
    expect(TRANSLATORS[locale]('Sign in', '登录')).toBe(signIn);
    expect(TRANSLATORS[locale]('Resend in {seconds}s', '{seconds} 秒后重发')).toBe(resend);
  });

  it('formats counts inside texts with the locale', () => {
    expect(TEXTS.ru.login.resend(1234)).toBe('Повторная отправка через 1\u00a0234 с');
    expect(TEXTS.en.login.resend(60)).toBe('Resend in 60s');
    expect(TEXTS['zh-Hans'].login.resend(5)).toBe('5 秒后重发');
    expect(TEXTS.en.usage.perPageUnit).toBe('');
    expect(TEXTS.de.usage.perPageUnit).toBe('');
  });
});

// Texts that may read the same as English: names and loanwords used as such in that language.
const SAME_AS_ENGLISH: Record<string, readonly string[]> = {
  Studio: ['vi', 'zh-Hant', 'fr', 'de'],
  Beta: ['vi', 'pt', 'de', 'es'],
  Applications: ['fr'],
  Application: ['fr'],
  Action: ['fr'],
  CLI: ['ru', 'ko', 'ja', 'th', 'vi', 'pt', 'fr', 'de', 'es', 'hi'],
};

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

describe('dictionaries', () => {
  const merged = mergeDictionaries(DICTIONARY_LAYERS);
  const sources = ALL_SOURCES.filter(([english]) => english !== '');

  it('hold every source text in every locale, with the same placeholders, translated', () => {
    const problems: string[] = [];
    for (const locale of DICTIONARY_LOCALES) {
      for (const [english, chinese] of sources) {
        const text = merged[locale].get(english);
        if (text === undefined) problems.push(`${locale}: missing "${english}"`);
        else {
          if (placeholders(text).join() !== placeholders(english).join()) problems.push(`${locale}: placeholders of "${english}"`);
          if (text === english && /\p{L}/u.test(english.replace(/\{[A-Za-z0-9_]+\}/g, '')) && !SAME_AS_ENGLISH[english]?.includes(locale)) problems.push(`${locale}: untranslated "${english}"`);
          if (text.trim() === '') problems.push(`${locale}: empty "${english}"`);
        }
        if (placeholders(chinese).join() !== placeholders(english).join()) problems.push(`zh-Hans: placeholders of "${english}"`);
      }
    }
    expect(problems).toEqual([]);
  });

  it('have no entry for a text the interface does not show, and no text in two layers', () => {
    const known = new Set(sources.map(([english]) => english));
    const seen = new Map<string, number>();
    DICTIONARY_LAYERS.forEach((layer, index) => {
      for (const english of Object.keys(layer.ru)) {
        expect(seen.has(english), `"${english}" in two layers`).toBe(false);
        seen.set(english, index);
      }
    });
    expect([...seen.keys()].filter((english) => !known.has(english))).toEqual([]);
    for (const locale of DICTIONARY_LOCALES) expect(merged[locale].size).toBe(merged.ru.size);
  });
});
