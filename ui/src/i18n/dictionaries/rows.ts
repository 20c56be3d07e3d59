import { DICTIONARY_LOCALES, type DictionaryLocale } from '../locales';

export type Dictionary = Record<string, string>;
export type LocaleDictionaries = Record<DictionaryLocale, Dictionary>;

// One translation per dictionary locale, in the order of DICTIONARY_LOCALES:
// ru, ko, ja, th, vi, zh-Hant, pt, fr, de, es, hi.
export type Row = readonly [
  english: string,
  ru: string,
  ko: string,
  ja: string,
  th: string,
  vi: string,
  zhHant: string,
  pt: string,
  fr: string,
  de: string,
  es: string,
  hi: string,
];

// Turns rows written one text at a time into one dictionary per locale.
export function byLocale(rows: readonly Row[]): LocaleDictionaries {
  const out = Object.fromEntries(DICTIONARY_LOCALES.map((locale) => [locale, {} as Dictionary])) as LocaleDictionaries;
  for (const [english, ...translations] of rows) {
    DICTIONARY_LOCALES.forEach((locale, i) => {
      out[locale][english] = translations[i];
    });
  }
  return out;
}
