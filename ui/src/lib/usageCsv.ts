import type { UsageItem } from './api';

export const CSV_HEADER = 'time,model,source,input_tokens,output_tokens,cost_usd';

const quote = (value: string | number) => `"${String(value).replace(/"/g, '""')}"`;

// String(number) is the shortest round-trip form, with exponents below 1e-6.
export function buildUsageCsv(items: readonly UsageItem[]): string {
  const lines = items.map((item) =>
    [
      new Date(item.createdAt * 1000).toISOString(),
      item.model,
      item.source,
      item.inputTokens,
      item.outputTokens,
      item.amountUsd,
    ]
      .map(quote)
      .join(','),
  );
  return `\uFEFF${CSV_HEADER}\n${lines.join('\n')}`;
}

export function usageCsvName(page: number): string {
  return `norvex-usage-page-${page}.csv`;
}

export function downloadCsv(text: string, name: string) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}
