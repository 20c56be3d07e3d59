import type { UsageItem } from './api';
import { isDesktopShell } from './bridge';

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

export interface SavedDownload {
  ok: boolean;
  file: string;
  folder: string;
}

// The desktop shell reports the outcome of each download the page starts with this window event.
export const DOWNLOAD_EVENT = 'norvex-download';

// Hands the text to the web view as a download. Inside the desktop shell the window saves it and the
// promise settles with the outcome; in a plain browser the browser's own download takes over (null).
export function downloadCsv(text: string, name: string): Promise<SavedDownload | null> {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
  const outcome = isDesktopShell()
    ? new Promise<SavedDownload>((resolve) => {
        const listener = (event: Event) => {
          const detail = (event as CustomEvent).detail as Record<string, unknown> | null;
          if (!detail || detail.url !== url) return;
          window.removeEventListener(DOWNLOAD_EVENT, listener);
          resolve({ ok: detail.ok === true, file: String(detail.file ?? ''), folder: String(detail.folder ?? '') });
        };
        window.addEventListener(DOWNLOAD_EVENT, listener);
      })
    : Promise.resolve(null);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
  return outcome;
}
