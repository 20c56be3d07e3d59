import { RATE_LABEL_KEYS, UNIT_KEYS, type ModelCatalogText } from './modelCatalogText';

export interface CatalogRate {
  label?: string;
  price: string;
  officialPrice?: string;
  unit: string;
}

export interface CatalogGroup {
  label: string;
  timeSummary?: string;
  rates: CatalogRate[];
}

export interface CatalogEntry {
  id: string;
  slug: string;
  name: string;
  provider: string;
  kind: string;
  isNew: boolean;
  savings: number | null;
  groups: CatalogGroup[];
}

export const MODEL_KINDS = ['general', 'image', 'video'] as const;

export function rateLabel(label: string, text: ModelCatalogText): string {
  const key = /^(default|image)$/i.test(label) ? '默认' : label;
  const index = (RATE_LABEL_KEYS as readonly string[]).indexOf(key);
  if (index >= 0) return text.main.labels[index];
  return label.replace(/^standard_/i, '').replace(/^hd_/i, 'HD ').replace(/_/g, ' ');
}

export function unitText(unit: string, text: ModelCatalogText): string {
  const index = (UNIT_KEYS as readonly string[]).indexOf(unit);
  return index >= 0 ? text.main.units[index] : unit.replace(/^USD \/ /, '');
}

export function priceText(rate: CatalogRate, text: ModelCatalogText): string {
  return `${String(rate.price ?? '').replace(/\s*\/\s*1M tokens$/i, '')} / ${unitText(rate.unit ?? '', text)}`;
}

export function tierWord(label: string, text: ModelCatalogText): string {
  const plain = label.toLowerCase().replace(/[_\s-]/g, '');
  if (plain === 'peak') return text.tiers[0];
  if (plain === 'offpeak') return text.tiers[1];
  return label;
}

export function timeSummaryText(summary: string | undefined, text: ModelCatalogText): string {
  if (!summary) return '';
  if (summary === 'Other times') return text.times[1];
  return summary.replace('Mon–Fri', text.times[0]);
}

export function savingsText(savings: number | null | undefined, text: ModelCatalogText, locale: string): string | null {
  if (typeof savings !== 'number' || savings < 0.005) return null;
  const percent = new Intl.NumberFormat(locale, { style: 'percent', maximumFractionDigits: 0 }).format(Math.min(savings, 0.99));
  return text.filters[7].replace('{percent}', percent);
}

export function filterModels(models: readonly CatalogEntry[], search: string, provider: string, kind: string) {
  const query = search.trim().toLowerCase();
  return models.filter(
    (m) =>
      (!provider || m.provider === provider) &&
      (!kind || m.kind === kind) &&
      (!query || [m.id, m.name, m.provider].some((field) => String(field ?? '').toLowerCase().includes(query))),
  );
}
