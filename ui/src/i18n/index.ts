import { localeStore } from './locales';
import { TEXTS, TRANSLATORS, type Texts } from './texts';
import type { Translator } from './translate';

export * from './locales';
export type { Texts } from './texts';
export type { Translator, Params } from './translate';

export function useTexts(): Texts {
  return TEXTS[localeStore((s) => s.locale)];
}

export function currentTexts(): Texts {
  return TEXTS[localeStore.getState().locale];
}

export function useTranslate(): Translator {
  return TRANSLATORS[localeStore((s) => s.locale)];
}

export function translate(english: string, chinese: string, params?: Record<string, string | number>): string {
  return TRANSLATORS[localeStore.getState().locale](english, chinese, params);
}
