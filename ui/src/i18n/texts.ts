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
import { agentReloadSources, appSources, categorySources, detailSources, guideSources } from './appSources';
import { generalDictionary } from './dictionaries/general';
import { applicationDictionary } from './dictionaries/application';
import { guideDictionary } from './dictionaries/guide';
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
      ...plain(without(usageSources, 'total', 'saved'), tr),
      total: (n: string) => call(usageSources.total, { n }),
      saved: (file: string, folder: string) => call(usageSources.saved, { file, folder }),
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
    applicationDetails: Object.fromEntries(
      Object.entries(detailSources).map(([type, [description, note]]) => [type, [tr(description[0], description[1]), tr(note[0], note[1])] as const]),
    ) as Record<keyof typeof detailSources, readonly [string, string]>,
    apps: buildApps(tr, fmt),
    guides: {
      ...plain(without(guideSources, 'geminiConfig', 'harnessConfig'), tr),
      geminiConfig: (origin: string) => call(guideSources.geminiConfig, { origin }),
      harnessConfig: (origin: string) => call(guideSources.harnessConfig, { origin }),
    },
    login: {
      ...plain(without(loginSources, 'resend'), tr),
      resend: (seconds: number) => call(loginSources.resend, { seconds: fmt(seconds) }),
    },
  };
}

function buildApps(tr: Translator, fmt: (n: number) => string) {
  const a = appSources;
  const call = (pair: Pair, params: Record<string, string | number>) => tr(pair[0], pair[1], params);
  const named = (pair: Pair) => (name: string) => call(pair, { name });
  const separator = tr(...a.listSeparator);
  return {
    ...plain(
      without(a, 'configuredNotice', 'newVersion', 'catalogError', 'checkFailed', 'updateFirst', 'guideTitle', 'restartTitle',
        'switchTitle', 'reconnectTitle', 'connectTitle', 'installTitle', 'guideModels', 'noteAgent', 'modelCount',
        'modelCountOne', 'moreModels', 'scopeDetail', 'selected', 'installPath', 'verifiedVersion', 'listMore'),
      tr,
    ),
    categories: plain(categorySources, tr),
    agentReload: plain(agentReloadSources, tr),
    configuredNotice: (name: string, next: string) => call(a.configuredNotice, { name, next }),
    newVersion: (version: string | null | undefined) => call(a.newVersion, { version: version ?? '–' }),
    catalogError: (error: string) => call(a.catalogError, { error }),
    checkFailed: (error: string) => call(a.checkFailed, { error }),
    updateFirst: (note: string) => call(a.updateFirst, { note }),
    guideTitle: named(a.guideTitle),
    restartTitle: named(a.restartTitle),
    switchTitle: named(a.switchTitle),
    reconnectTitle: named(a.reconnectTitle),
    connectTitle: named(a.connectTitle),
    installTitle: named(a.installTitle),
    guideModels: (ids: readonly string[], more: boolean) =>
      call(a.guideModels, { models: ids.join(separator) + (more ? tr(...a.listMore) : '') }),
    noteAgent: (reload: string) => call(a.noteAgent, { reload }),
    modelCount: (n: number) => call(n === 1 ? a.modelCountOne : a.modelCount, { n: fmt(n) }),
    moreModels: (n: number) => call(a.moreModels, { n: fmt(n) }),
    scopeDetail: (title: string) => call(a.scopeDetail, { title }),
    selected: (n: number, total: number) => call(a.selected, { n: fmt(n), total: fmt(total) }),
    installPath: (path: string) => call(a.installPath, { path }),
    verifiedVersion: (version: string) => call(a.verifiedVersion, { version }),
  };
}

export type Texts = ReturnType<typeof buildTexts>;

// Later layers win; no English text should appear in two layers (a test checks that).
export const DICTIONARY_LAYERS: readonly LocaleDictionaries[] = [
  generalDictionary,
  accountDictionary,
  applicationDictionary,
  guideDictionary,
];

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
  appSources,
  categorySources,
  agentReloadSources,
  guideSources,
].flatMap((section) => Object.values(section) as Pair[]).concat(Object.values(detailSources).flat() as Pair[]);
