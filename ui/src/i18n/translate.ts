import type { Locale } from './locales';

export type Params = Record<string, string | number>;
export type Translator = (english: string, chinese: string, params?: Params) => string;
export type Lookup = ReadonlyMap<string, string>;

export function fillPlaceholders(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

export function makeTranslator(locale: Locale, dictionary: Lookup | null): Translator {
  return (english, chinese, params) => {
    const text = locale === 'zh-Hans' ? chinese : (dictionary?.get(english) ?? english);
    return fillPlaceholders(text, params);
  };
}
