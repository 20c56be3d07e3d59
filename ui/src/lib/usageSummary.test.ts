import { describe, expect, it } from 'vitest';
import { formatCharge, ringShares, shareLabel, usageSummary } from './usageSummary';

const now = new Date(2026, 2, 14, 15, 0, 0);
const midnight = (offset: number) => new Date(2026, 2, 14 + offset).getTime() / 1000;
const item = (createdAt: number, amountUsd: number, model = 'm') => ({
  id: `${createdAt}-${model}-${amountUsd}`,
  createdAt,
  model,
  source: '',
  amountUsd,
  inputTokens: 0,
  outputTokens: 0,
});
const reply = (items: ReturnType<typeof item>[], total = items.length) => ({ items, total, page: 1, pageSize: 100 });

describe('formatCharge', () => {
  it.each([
    [12, '$12.00'],
    [0.1234567, '$0.123457'],
    [1234.5, '$1,234.50'],
    [0.0000004, '<$0.000001'],
    [-0.0000004, '\u2212<$0.000001'],
    [-0.5, '\u2212$0.50'],
    [0, '$0.00'],
  ])('%s reads %s', (amount, text) => {
    expect(formatCharge(amount)).toBe(text);
  });
});

describe('usageSummary', () => {
  it('counts the window from local midnight six days ago up to tomorrow', () => {
    const result = usageSummary(
      reply([item(midnight(-6) - 1, 1), item(midnight(-6), 2), item(midnight(0) + 3600, 3), item(midnight(1), 4)]),
      now,
    );
    expect(result.days).toHaveLength(7);
    expect(result.days[0]).toEqual({ start: midnight(-6) * 1000, amount: 2 });
    expect(result.days[6].amount).toBe(3);
    expect(result.sampled).toBe(2);
    expect(result.spent).toBe(5);
    expect(result.recent.map((r) => r.amountUsd)).toEqual([4, 3, 2, 1]);
  });

  it('samples zero and negative charges without charting them', () => {
    const result = usageSummary(reply([item(midnight(0), 0), item(midnight(0), -1)]), now);
    expect(result).toMatchObject({ sampled: 2, spent: 0, modelCount: 0, models: [] });
    expect(result.recent).toHaveLength(2);
  });

  it.each([
    ['99 items with a total of 150', 99, 150, false],
    ['100 items with a total of 150', 100, 150, true],
    ['a total below the item count', 3, 2, false],
    ['101 items', 101, 101, false],
  ])('%s', (_name, count, total, accepted) => {
    const items = Array.from({ length: count }, (_, i) => item(midnight(0) + i, 1));
    const run = () => usageSummary(reply(items, total), now);
    if (accepted) expect(run().partial).toBe(true);
    else expect(run).toThrow('Invalid usage response');
  });

  it('keeps four models and folds the rest into one', () => {
    const names = ['a', 'b', 'c', 'd', 'e', 'f'];
    const result = usageSummary(reply(names.map((name, i) => item(midnight(0) + i, 10 - i, name))), now);
    expect(result.modelCount).toBe(6);
    expect(result.models.map((m) => m.key)).toEqual(['model:a', 'model:b', 'model:c', 'model:d', 'other']);
    expect(result.models[4]).toEqual({ name: '', amount: 6 + 5, key: 'other' });
  });

  it('keeps the order of the most recent charge for equal sums', () => {
    const result = usageSummary(reply([item(midnight(0) + 1, 1, 'old'), item(midnight(0) + 2, 1, 'new')]), now);
    expect(result.models.map((m) => m.name)).toEqual(['new', 'old']);
  });

  it('refuses a non-finite amount', () => {
    expect(() => usageSummary(reply([item(midnight(0), Number.NaN)]), now)).toThrow('Invalid usage response');
  });
});

describe('ring', () => {
  it('clamps shares so they never pass 100', () => {
    const shares = ringShares(
      [
        { name: 'a', amount: 0.7, key: 'a' },
        { name: 'b', amount: 0.2, key: 'b' },
        { name: 'c', amount: 0.1000001, key: 'c' },
      ],
      1,
    );
    expect(shares[2].start + shares[2].share).toBeLessThanOrEqual(100);
  });

  it.each([
    [0.05, '<0.1%'],
    [12, '12%'],
    [12.34, '12.3%'],
    [12.04, '12%'],
  ])('%s reads %s', (share, text) => {
    expect(shareLabel(share)).toBe(text);
  });
});
