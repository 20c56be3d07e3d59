import { DICTIONARY_LOCALES, SUPPORTED_LOCALES, type DictionaryLocale, type Locale } from './locales';
import { makeTranslator, type Lookup, type Translator } from './translate';
import {
  commonSources,
  loginSources,
  modelsSources,
  navSources,
  overviewSources,
  preferencesSources,
  usageSources,
  type Pair,
  type Sources,
} from './sources';
import { generalDictionary } from './dictionaries/general';
import { accountDictionary } from './dictionaries/account';
import type { LocaleDictionaries } from './dictionaries/rows';

type Plain<T extends Sources> = { [K in keyof T]: string };

function plain<T extends Sources>(sources: T, tr: Translator): Plain<T> {
  const out: Record<string, string> = {};
  for (const [key, [english, chinese]] of Object.entries(sources)) out[key] = tr(english, chinese);
  return out as Plain<T>;
}

function without<T extends Sources, K extends keyof T>(sources: T, ...keys: K[]): Omit<T, K> {
  const out = { ...sources };
  for (const key of keys) delete out[key];
  return out;
}

export function buildTexts(tr: Translator, locale: Locale) {
  const number = new Intl.NumberFormat(locale);
  const fmt = (n: number) => number.format(n);
  const call = (pair: Pair, params: Record<string, string | number>) => tr(pair[0], pair[1], params);
  return {
    locale,
    formatNumber: fmt,
    common: plain(commonSources, tr),
    nav: plain(navSources, tr),
    preferences: plain(preferencesSources, tr),
    models: plain(modelsSources, tr),
    usage: {
      ...plain(without(usageSources, 'total'), tr),
      total: (n: string) => call(usageSources.total, { n }),
    },
    overview: {
      ...plain(without(overviewSources, 'sampleInfo', 'dayLabel', 'daySampleLabel', 'appSummary', 'notConnected', 'notConnectedOne'), tr),
      sampleInfo: (limit: number, sampled: number) =>
        call(overviewSources.sampleInfo, { limit: fmt(limit), sampled: fmt(sampled) }),
      dayLabel: (date: string, value: string) => call(overviewSources.dayLabel, { date, value }),
      daySampleLabel: (date: string) => call(overviewSources.daySampleLabel, { date }),
      appSummary: (installed: number, configured: number, review: number) =>
        call(overviewSources.appSummary, { installed: fmt(installed), configured: fmt(configured), review: fmt(review) }),
      notConnected: (n: number) =>
        call(locale === 'en' && n === 1 ? overviewSources.notConnectedOne : overviewSources.notConnected, { n: fmt(n) }),
    },
    login: {
      ...plain(without(loginSources, 'resend'), tr),
      resend: (seconds: number) => call(loginSources.resend, { seconds: fmt(seconds) }),
    },
  };
}

export type Texts = ReturnType<typeof buildTexts>;

// Later layers win; no English text should appear in two layers (a test checks that).
export const DICTIONARY_LAYERS: readonly LocaleDictionaries[] = [generalDictionary, accountDictionary];

export function mergeDictionaries(layers: readonly LocaleDictionaries[]): Record<DictionaryLocale, Lookup> {
  const merged = {} as Record<DictionaryLocale, Lookup>;
  for (const locale of DICTIONARY_LOCALES) {
    const map = new Map<string, string>();
    for (const layer of layers) for (const [english, text] of Object.entries(layer[locale])) map.set(english, text);
    merged[locale] = map;
  }
  return merged;
}

const dictionaries = mergeDictionaries(DICTIONARY_LAYERS);

function dictionaryOf(locale: Locale): Lookup | null {
  return locale === 'en' || locale === 'zh-Hans' ? null : dictionaries[locale];
}

export const TRANSLATORS = Object.fromEntries(
  SUPPORTED_LOCALES.map((locale) => [locale, makeTranslator(locale, dictionaryOf(locale))]),
) as Record<Locale, Translator>;

export const TEXTS = Object.fromEntries(
  SUPPORTED_LOCALES.map((locale) => [locale, buildTexts(TRANSLATORS[locale], locale)]),
) as Record<Locale, Texts>;

// Every source pair of the text object, for checks of the dictionaries.
export const ALL_SOURCES: readonly Pair[] = [
  commonSources,
  navSources,
  preferencesSources,
  modelsSources,
  usageSources,
  loginSources,
  without(overviewSources, 'notConnectedOne'),
].flatMap((section) => Object.values(section) as Pair[]);
