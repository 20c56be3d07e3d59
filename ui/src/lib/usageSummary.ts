import type { DesktopUsage, UsageItem } from './api';

export const SAMPLE_LIMIT = 100;

export interface DayBucket {
  start: number;
  amount: number;
}

export interface ModelShare {
  name: string;
  amount: number;
  key: string;
}

export interface UsageSummary {
  days: DayBucket[];
  models: ModelShare[];
  modelCount: number;
  spent: number;
  sampled: number;
  partial: boolean;
  recent: UsageItem[];
}

const MINUS = '\u2212';

export function formatCharge(amount: number): string {
  const magnitude = Math.abs(amount);
  const sign = amount < 0 ? MINUS : '';
  if (magnitude > 0 && magnitude < 0.000001) return `${sign}<$0.000001`;
  const text = new Intl.NumberFormat('en-US', {
    style: 'currency',
    currency: 'USD',
    minimumFractionDigits: 2,
    maximumFractionDigits: 6,
  }).format(magnitude);
  return `${sign}${text}`;
}

function invalid(): never {
  throw new Error('Invalid usage response');
}

export function usageSummary(reply: DesktopUsage, now: Date): UsageSummary {
  const items = reply?.items;
  if (!Array.isArray(items) || items.length > SAMPLE_LIMIT) invalid();
  const total = reply.total;
  if (typeof total !== 'number' || !Number.isSafeInteger(total) || total < items.length) invalid();
  if (total > items.length && items.length !== SAMPLE_LIMIT) invalid();
  for (const item of items) {
    if (typeof item?.amountUsd !== 'number' || !Number.isFinite(item.amountUsd)) invalid();
    if (typeof item.createdAt !== 'number' || Number.isNaN(new Date(item.createdAt * 1000).getTime())) invalid();
  }

  const bounds: number[] = [];
  for (let offset = -6; offset <= 1; offset += 1) {
    bounds.push(new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset).getTime());
  }
  const days: DayBucket[] = bounds.slice(0, 7).map((start) => ({ start, amount: 0 }));

  const sorted = items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => b.item.createdAt - a.item.createdAt || a.index - b.index)
    .map(({ item }) => item);

  let sampled = 0;
  let spent = 0;
  const perModel = new Map<string, number>();
  for (const item of sorted) {
    const at = item.createdAt * 1000;
    const bucket = days.findIndex((_, i) => at >= bounds[i] && at < bounds[i + 1]);
    if (bucket < 0) continue;
    sampled += 1;
    if (item.amountUsd <= 0) continue;
    days[bucket].amount += item.amountUsd;
    spent += item.amountUsd;
    const name = typeof item.model === 'string' ? item.model.trim() : '';
    perModel.set(name, (perModel.get(name) ?? 0) + item.amountUsd);
  }
  if (!Number.isFinite(spent)) throw new Error('Invalid usage amount');

  // Map keeps first-met order; a stable sort keeps it for equal sums.
  const ranked = [...perModel.entries()].sort((a, b) => b[1] - a[1]);
  const models: ModelShare[] = ranked.slice(0, 4).map(([name, amount]) => ({ name, amount, key: `model:${name}` }));
  if (ranked.length > 4) {
    models.push({ name: '', amount: ranked.slice(4).reduce((sum, [, amount]) => sum + amount, 0), key: 'other' });
  }

  return {
    days,
    models,
    modelCount: perModel.size,
    spent,
    sampled,
    partial: total > items.length,
    recent: sorted.slice(0, 5),
  };
}

// Each share is clamped so the ring never runs past its start.
export function ringShares(models: readonly ModelShare[], spent: number): { start: number; share: number }[] {
  let start = 0;
  return models.map((model) => {
    const share = Math.min(Math.max((model.amount / spent) * 100, 0), 100 - start);
    const entry = { start, share };
    start += share;
    return entry;
  });
}

export function shareLabel(share: number): string {
  if (share < 0.1) return '<0.1%';
  return `${Number(share.toFixed(1))}%`;
}
