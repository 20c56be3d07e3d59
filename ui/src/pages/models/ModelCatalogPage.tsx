import ErrorNotice from '../../components/ErrorNotice';
import { useEffect, useRef, useState } from 'react';
import { Check, ChevronLeft, ChevronRight, Copy, ExternalLink, List, RefreshCw, Search, X } from 'lucide-react';
import { desktopApi } from '../../lib/api';
import { idBreaks } from '../../lib/idBreaks';
import { localeStore, useTexts, type Locale } from '../../i18n';
import { modelCatalogText, type ModelCatalogText } from './modelCatalogText';
import {
  MODEL_KINDS,
  filterModels,
  priceText,
  rateLabel,
  savingsText,
  tierWord,
  timeSummaryText,
  type CatalogEntry,
  type CatalogGroup,
} from './priceText';

const PAGE_SIZE = 20;
const COPIED_MS = 1800;

export function PriceTierSwitch({
  tiers,
  index,
  onChange,
}: {
  tiers: { id: string; label: string }[];
  index: number;
  locale: Locale;
  onChange: (index: number) => void;
}) {
  return (
    <div className="inline-flex overflow-hidden rounded border border-slate-200" role="group">
      {tiers.map((tier, i) => (
        <button
          key={tier.id}
          type="button"
          aria-pressed={i === index}
          className={`px-2 py-1 text-[11px] font-semibold ${i === index ? 'bg-slate-100 text-slate-900' : 'bg-white text-slate-600 hover:bg-slate-50'}`}
          onClick={() => onChange(i)}
        >
          {tier.label}
        </button>
      ))}
    </div>
  );
}

function RateList({ group, text }: { group: CatalogGroup; text: ModelCatalogText }) {
  return (
    <div className="flex flex-wrap gap-x-4 gap-y-1">
      {(group.rates ?? []).map((rate, i) => (
        <span key={i} className="inline-flex flex-wrap items-baseline gap-1 text-slate-600">
          {rate.label && <span>{rateLabel(rate.label, text)}</span>}
          {rate.officialPrice && (
            <>
              <span className="text-[11px] text-slate-500">{text.officialPrice}</span>
              <s className="text-slate-500">{rate.officialPrice}</s>
            </>
          )}
          <strong className="font-mono tabular-nums text-slate-900">{priceText(rate, text)}</strong>
        </span>
      ))}
    </div>
  );
}

export function ModelPriceCell({ model, text, locale }: { model: CatalogEntry; text: ModelCatalogText; locale: Locale }) {
  const [selected, setSelected] = useState(0);
  const groups = Array.isArray(model.groups) ? model.groups : [];
  if (groups.length === 0) return <span className="text-slate-500">{text.main.pending}</span>;
  const heading = (group: CatalogGroup) => rateLabel(group.label ?? '', text);
  if (model.kind === 'image') {
    return (
      <div className="flex flex-wrap gap-4">
        {groups.map((group, i) => (
          <div key={i}>
            <div className="text-[11px] font-semibold text-slate-700">{heading(group)}</div>
            <RateList group={group} text={text} />
          </div>
        ))}
      </div>
    );
  }
  if (groups.length === 1) {
    const label = heading(groups[0]);
    return (
      <div>
        {label !== text.main.labels[12] && <div className="text-[11px] font-semibold text-slate-700">{label}</div>}
        <RateList group={groups[0]} text={text} />
      </div>
    );
  }
  const index = Math.min(selected, groups.length - 1);
  const summary = timeSummaryText(groups[index].timeSummary, text);
  return (
    <div className="space-y-2">
      <PriceTierSwitch
        tiers={groups.map((group, i) => ({ id: String(i), label: tierWord(heading(group), text) }))}
        index={index}
        locale={locale}
        onChange={setSelected}
      />
      {summary && <div className="text-[11px] text-slate-500">{summary}</div>}
      <RateList group={groups[index]} text={text} />
    </div>
  );
}

export function ModelPriceTable({
  models,
  locale,
  retrying,
  onRetry,
}: {
  models: CatalogEntry[] | null;
  locale: Locale;
  retrying: boolean;
  onRetry: () => void;
}) {
  const text = modelCatalogText[locale];
  const t = text.main;
  const [search, setSearch] = useState('');
  const [provider, setProvider] = useState('');
  const [kind, setKind] = useState('');
  const [page, setPage] = useState(1);
  const [copied, setCopied] = useState<string | null>(null);
  const [copyFailed, setCopyFailed] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  const all = models ?? [];
  const matches = filterModels(all, search, provider, kind);
  const pages = Math.max(1, Math.ceil(matches.length / PAGE_SIZE));
  const shown = Math.min(page, pages);
  const first = (shown - 1) * PAGE_SIZE;
  const rows = matches.slice(first, first + PAGE_SIZE);
  const providers = [...new Set(all.map((m) => m.provider))].sort((a, b) => String(a).localeCompare(String(b), locale));
  const kindLabel = (k: string) => (k === 'general' ? text.filters[4] : k === 'image' ? text.filters[5] : k === 'video' ? text.filters[6] : '');

  const resetPaging = () => {
    setPage(1);
    setCopyFailed(false);
  };
  const copy = async (model: CatalogEntry) => {
    window.clearTimeout(timer.current);
    setCopied(null);
    setCopyFailed(false);
    try {
      await navigator.clipboard.writeText(model.id);
      setCopied(model.slug);
      timer.current = window.setTimeout(() => setCopied(null), COPIED_MS);
    } catch {
      setCopyFailed(true);
    }
  };

  return (
    <section className="space-y-4">
      <header>
        <h1 className="text-[#0F172A]">{text.title}</h1>
        <p className="mt-2 text-xs text-slate-500">{t.description}</p>
      </header>
      {models && (
        <div className="relative max-w-md">
          <Search size={15} className="absolute left-3 top-3 text-slate-500" aria-hidden="true" />
          <input
            ref={input}
            type="search"
            name="model-search"
            autoComplete="off"
            spellCheck={false}
            aria-label={t.search}
            placeholder={t.search}
            value={search}
            onChange={(e) => {
              setSearch(e.target.value);
              resetPaging();
            }}
          />
          {search && (
            <button
              type="button"
              className="absolute right-2 top-2 rounded p-1 text-slate-500 hover:bg-slate-100"
              aria-label={t.clear}
              onClick={() => {
                setSearch('');
                resetPaging();
                input.current?.focus();
              }}
            >
              <X size={15} aria-hidden="true" />
            </button>
          )}
        </div>
      )}
      {all.length > 0 && (
        <div className="flex flex-wrap gap-3">
          <label className="field w-52">
            {text.filters[0]}
            <select name="model-provider" value={provider} onChange={(e) => (setProvider(e.target.value), resetPaging())}>
              <option value="">{text.filters[1]}</option>
              {providers.map((p) => (
                <option key={p} value={p}>
                  {p}
                </option>
              ))}
            </select>
          </label>
          <label className="field w-52">
            {text.filters[2]}
            <select name="model-type" value={kind} onChange={(e) => (setKind(e.target.value), resetPaging())}>
              <option value="">{text.filters[3]}</option>
              {MODEL_KINDS.map((k) => (
                <option key={k} value={k}>
                  {kindLabel(k)}
                </option>
              ))}
            </select>
          </label>
        </div>
      )}
      {!models || matches.length === 0 ? (
        <div className="empty-state rounded border border-slate-200 bg-white" aria-busy={retrying}>
          <List aria-hidden="true" />
          <p role="status">{!models ? t.loadError : all.length > 0 ? t.noMatch : t.empty}</p>
          {!models && (
            <button type="button" className="btn" onClick={onRetry} disabled={retrying}>
              <RefreshCw className={retrying ? 'animate-spin' : undefined} aria-hidden="true" />
              {t.retry}
            </button>
          )}
        </div>
      ) : (
        <div className="overflow-hidden rounded border border-slate-200 bg-white">
          <table>
            <thead className="max-sm:sr-only">
              <tr>
                <th className="w-[44%]">{t.model}</th>
                <th>
                  {text.price} · USD
                </th>
              </tr>
            </thead>
            <tbody>
              {rows.map((model) => {
                const save = savingsText(model.savings, text, locale);
                const isCopied = copied === model.slug;
                return (
                  <tr key={model.slug} className="max-sm:block">
                    <td className="max-sm:block">
                      <div className="flex flex-wrap items-center gap-2">
                        <strong className="text-slate-900">{model.name}</strong>
                        {model.isNew && <span className="model-flag">NEW</span>}
                        <span className="text-[11px] text-slate-500">
                          {model.provider}
                          {kindLabel(model.kind) && ` · ${kindLabel(model.kind)}`}
                        </span>
                        {save && <span className="model-flag">{save}</span>}
                      </div>
                      <div className="mt-1 flex items-center gap-1">
                        <code className="mono select-all text-[#0958d9]" translate="no">
                          {idBreaks(model.id)}
                        </code>
                        <button
                          type="button"
                          className="rounded p-1 text-slate-500 hover:bg-slate-100"
                          title={isCopied ? t.copied : t.copyId}
                          aria-label={`${t.copyId}: ${model.id}`}
                          onClick={() => copy(model)}
                        >
                          {isCopied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
                        </button>
                      </div>
                    </td>
                    <td className="max-sm:block">
                      <span className="hidden text-[11px] text-slate-500 max-sm:block">{text.price} · USD</span>
                      <ModelPriceCell model={model} text={text} locale={locale} />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          <div className="flex flex-wrap items-center justify-between gap-3 border-t border-slate-200 px-4 py-3 text-xs text-slate-600">
            <span aria-live="polite">{t.count(first + 1, Math.min(first + PAGE_SIZE, matches.length), matches.length)}</span>
            {pages > 1 && (
              <div className="flex items-center gap-2">
                <button type="button" className="btn" aria-label={t.previous} disabled={shown <= 1} onClick={() => setPage(shown - 1)}>
                  <ChevronLeft aria-hidden="true" />
                </button>
                <span>
                  {shown} / {pages}
                </span>
                <button type="button" className="btn" aria-label={t.next} disabled={shown >= pages} onClick={() => setPage(shown + 1)}>
                  <ChevronRight aria-hidden="true" />
                </button>
              </div>
            )}
          </div>
        </div>
      )}
      <p className={copyFailed ? 'text-xs text-slate-600' : 'sr-only'} role="status">
        {copyFailed ? t.copyError : copied ? t.copied : ''}
      </p>
    </section>
  );
}

export default function ModelCatalogPage() {
  const texts = useTexts();
  const locale = localeStore((s) => s.locale);
  const [models, setModels] = useState<CatalogEntry[] | null>(null);
  const [loading, setLoading] = useState(true);
  const [retries, setRetries] = useState(0);
  const [browserError, setBrowserError] = useState('');

  useEffect(() => {
    let live = true;
    desktopApi
      .publicModelCatalog()
      .then(
        (reply) => {
          const list = (reply as { models?: unknown } | null)?.models;
          if (live) setModels(Array.isArray(list) ? (list as CatalogEntry[]) : null);
        },
        () => live && setModels(null),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [retries]);

  const openBrowser = () => {
    setBrowserError('');
    desktopApi.openWebsite('models').catch(() => setBrowserError(texts.common.browserError));
  };

  return (
    <div className="page desktop-model-catalog" aria-busy={loading}>
      {loading && retries === 0 ? (
        <>
          <h1>{texts.models.title}</h1>
          <div className="empty-state">
            <RefreshCw className="animate-spin" aria-hidden="true" />
            <p role="status">{texts.common.loadingModels}</p>
          </div>
        </>
      ) : (
        <>
          <ModelPriceTable
            models={models}
            locale={locale}
            retrying={loading}
            onRetry={() => {
              setLoading(true);
              setRetries((n) => n + 1);
            }}
          />
          {!loading && !models && (
            <div className="mt-4 space-y-3">
              <button type="button" className="btn" onClick={openBrowser}>
                <ExternalLink aria-hidden="true" />
                {texts.models.openInBrowser}
              </button>
              <ErrorNotice text={browserError} />
            </div>
          )}
        </>
      )}
    </div>
  );
}
