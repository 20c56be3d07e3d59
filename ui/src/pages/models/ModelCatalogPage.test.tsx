import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ModelCatalogPage from './ModelCatalogPage';
import { modelCatalogText } from './modelCatalogText';
import { filterModels, priceText, rateLabel, savingsText, tierWord, timeSummaryText, type CatalogEntry } from './priceText';
import { localeStore, SUPPORTED_LOCALES } from '../../i18n';
import { installBridge, type FakeBridge } from '../../test/fakeBridge';

const en = modelCatalogText.en;
const model = (n: number, extra: Partial<CatalogEntry> = {}): CatalogEntry => ({
  id: `model-${n}`,
  slug: `slug-${n}`,
  name: `Model ${n}`,
  provider: n % 2 ? 'Acme' : 'Beta Labs',
  kind: 'general',
  isNew: false,
  savings: null,
  groups: [{ label: 'default', rates: [{ label: '输入', price: '0.8 / 1M tokens', unit: 'USD / 1M tokens' }] }],
  ...extra,
});

describe('price texts', () => {
  it.each([
    ['缓存写入 1h', 'Cache write 1h'],
    ['hd_1080p_audio', 'HD 1080p audio'],
    ['Standard_fast', 'fast'],
    ['IMAGE', 'Default'],
  ])('label %s reads %s', (label, shown) => {
    expect(rateLabel(label, en)).toBe(shown);
  });

  it('writes the unit once', () => {
    expect(priceText({ price: '0.8 / 1M tokens', unit: 'USD / 1M tokens' }, en)).toBe('0.8 / 1M tokens');
    expect(priceText({ price: '0.02', unit: 'USD / 次' }, en)).toBe('0.02 / request');
    expect(priceText({ price: '3', unit: 'USD / minute' }, en)).toBe('3 / minute');
  });

  it.each([
    [0.004, null],
    [0.005, 'Save 1%'],
    [0.348, 'Save 35%'],
    [1.5, 'Save 99%'],
    [null, null],
  ])('savings %s reads %s', (savings, text) => {
    expect(savingsText(savings, en, 'en')).toBe(text);
  });

  it('names tiers and weekday ranges in the locale', () => {
    expect(tierWord('off_peak', en)).toBe('Off-peak');
    expect(tierWord('Peak', modelCatalogText.de)).toBe('Hauptzeit');
    expect(timeSummaryText('Mon–Fri 09:00–18:00', modelCatalogText.de)).toBe('Mo–Fr 09:00–18:00');
    expect(timeSummaryText('Other times', modelCatalogText.de)).toBe('Übrige Zeiten');
  });

  it('matches a capitalised, padded query', () => {
    expect(filterModels([model(1), model(2)], '  ACME ', '', '').map((m) => m.id)).toEqual(['model-1']);
  });

  it('has complete texts in every locale', () => {
    for (const locale of SUPPORTED_LOCALES) {
      const text = modelCatalogText[locale];
      expect(text.main.labels).toHaveLength(13);
      expect(text.main.units).toHaveLength(5);
      expect(text.filters[7]).toContain('{percent}');
      expect(text.main.count(1, 20, 153)).toMatch(/1.*20.*153|153.*1.*20/);
    }
  });
});

describe('ModelCatalogPage', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    localeStore.getState().setPreference('en');
    bridge = installBridge();
  });
  afterEach(() => vi.useRealTimers());

  it('pages 41 models and disables Next on the last page', async () => {
    bridge.ok('desktop_public_model_catalog', { models: Array.from({ length: 41 }, (_, i) => model(i + 1)) });
    render(<ModelCatalogPage />);
    await act(async () => {});
    expect(screen.getByText('1–20 of 41 models')).toBeTruthy();
    await act(async () => void fireEvent.click(screen.getByLabelText('Next page')));
    await act(async () => void fireEvent.click(screen.getByLabelText('Next page')));
    expect(screen.getByText('41–41 of 41 models')).toBeTruthy();
    expect((screen.getByLabelText('Next page') as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows the failure, a retry and the browser fallback', async () => {
    bridge.fail('desktop_public_model_catalog', 'Command desktop_public_model_catalog not found');
    bridge.fail('desktop_open_website', 'x');
    render(<ModelCatalogPage />);
    await act(async () => {});
    expect(screen.getByText('Unable to load models.')).toBeTruthy();
    await act(async () => void fireEvent.click(screen.getByText('Open model catalog in browser')));
    expect(screen.getByRole('alert').textContent).toBe("Couldn't open your browser. Try again.");
  });

  it('an empty catalogue shows search but no filters', async () => {
    bridge.ok('desktop_public_model_catalog', { models: [] });
    render(<ModelCatalogPage />);
    await act(async () => {});
    expect(document.querySelector('input[name="model-search"]')).toBeTruthy();
    expect(document.querySelector('select[name="model-provider"]')).toBeNull();
    expect(screen.getByText('No models have been published.')).toBeTruthy();
  });

  it('marks only the last copied id and clears it after 1.8 s', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    bridge.ok('desktop_public_model_catalog', { models: [model(1), model(2)] });
    render(<ModelCatalogPage />);
    await act(async () => {});
    await act(async () => void fireEvent.click(screen.getByLabelText('Copy ID: model-1')));
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    await act(async () => void fireEvent.click(screen.getByLabelText('Copy ID: model-2')));
    expect(screen.getAllByTitle('Copied')).toHaveLength(1);
    expect(writeText).toHaveBeenLastCalledWith('model-2');
    await act(async () => void (await vi.advanceTimersByTimeAsync(1800)));
    expect(screen.queryAllByTitle('Copied')).toHaveLength(0);
  });
});
