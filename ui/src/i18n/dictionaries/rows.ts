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
      const held = out[locale][english];
      // Texts that share an English source share their translation.
      if (held !== undefined && held !== translations[i]) throw new Error(`two ${locale} translations of "${english}"`);
      out[locale][english] = translations[i];
    });
  }
  return out;
}

export type Translations = readonly [string, string, string, string, string, string, string, string, string, string, string];

// Turns translations kept per text id into one English-keyed dictionary per locale.
export function byIds(ids: Record<string, string>, translations: Record<string, Translations>): LocaleDictionaries {
  return byLocale(
    Object.entries(translations).map(([id, texts]) => {
      const english = ids[id];
      if (english === undefined) throw new Error(`unknown text id ${id}`);
      return [english, ...texts] as unknown as Row;
    }),
  );
}
