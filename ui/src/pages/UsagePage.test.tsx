import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import UsagePage from './UsagePage';
import { DOWNLOAD_EVENT, buildUsageCsv, usageCsvName } from '../lib/usageCsv';
import { accountStore, resetAccountStore } from '../store/accountStore';
import { localeStore } from '../i18n';
import { installBridge, type FakeBridge } from '../test/fakeBridge';
import { alice as signedIn } from '../test/fixtures';

const alice = signedIn;


const item = (n: number, extra: Partial<Record<string, unknown>> = {}) => ({
  id: `r${n}`,
  createdAt: 1773453909,
  model: 'gpt-x',
  source: 'api',
  amountUsd: 0.00123456,
  inputTokens: 12345,
  outputTokens: 6,
  ...extra,
});

describe('CSV export', () => {
  it('writes the header, quoted fields and shortest numbers without a final line feed', () => {
    const csv = buildUsageCsv([
      item(1, { model: 'a,"b"', source: '', amountUsd: 0.0000004 }) as never,
      item(2, { amountUsd: 0.00042, inputTokens: 7 }) as never,
    ]);
    expect(csv).toBe(
      '\uFEFFtime,model,source,input_tokens,output_tokens,cost_usd\n' +
        '"2026-03-14T02:05:09.000Z","a,""b""","","12345","6","4e-7"\n' +
        '"2026-03-14T02:05:09.000Z","gpt-x","api","7","6","0.00042"',
    );
    expect(usageCsvName(2)).toBe('norvex-usage-page-2.csv');
  });
});

describe('UsagePage', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    resetAccountStore();
    localeStore.getState().setPreference('en');
    bridge = installBridge();
  });

  it('asks nothing and offers sign-in without an account', async () => {
    accountStore.setState({ status: 'guest' });
    render(<UsagePage />);
    await act(async () => {});
    expect(screen.getByText('Sign in to see your usage')).toBeTruthy();
    expect(bridge.calls).toHaveLength(0);
  });

  it('pages through the total and resets to page 1 on a new size', async () => {
    bridge.on('desktop_usage', (args) => ({
      items: [item(Number(args.page))],
      total: 41,
      page: args.page,
      pageSize: args.pageSize,
    }));
    accountStore.setState({ account: alice, status: 'authenticated' });
    render(<UsagePage />);
    await act(async () => {});
    expect(bridge.callsOf('desktop_usage')[0].args).toEqual({ page: 1, pageSize: 20 });
    expect(screen.getByText('41 total')).toBeTruthy();
    expect(screen.getByText('$0.001235')).toBeTruthy();
    await act(async () => void fireEvent.click(screen.getByText('Next')));
    await act(async () => void fireEvent.click(screen.getByText('Next')));
    expect(screen.getByText('3 / 3')).toBeTruthy();
    expect((screen.getByText('Next') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => void fireEvent.change(screen.getByLabelText('Results per page'), { target: { value: '50' } }));
    expect(bridge.calls[bridge.calls.length - 1].args).toEqual({ page: 1, pageSize: 50 });
  });

  it('keeps figures on one line and lets model ids wrap only after their separators', async () => {
    bridge.ok('desktop_usage', { items: [item(1, { model: 'claude-sonnet-4-5', amountUsd: 0.024691 })], total: 1, page: 1, pageSize: 20 });
    accountStore.setState({ account: alice, status: 'authenticated' });
    render(<UsagePage />);
    await act(async () => {});
    const cells = [...document.querySelectorAll('tbody td')];
    expect(cells.map((c) => c.textContent)).toEqual([expect.any(String), 'claude-sonnet-4-5', 'api', '12,345', '6', '$0.024691']);
    expect(cells[1].querySelectorAll('wbr')).toHaveLength(2);
    for (const cell of cells.slice(3)) expect(cell.className).toContain('whitespace-nowrap');
  });

  it('drops a slow reply for a page the user has left', async () => {
    bridge.on('desktop_usage', (args) => ({ items: [item(Number(args.page), { model: `page${args.page}` })], total: 100, page: args.page, pageSize: 20 }));
    accountStore.setState({ account: alice, status: 'authenticated' });
    render(<UsagePage />);
    await act(async () => {});
    bridge.hold('desktop_usage');
    await act(async () => void fireEvent.click(screen.getByText('Next')));
    bridge.release('desktop_usage');
    await act(async () => void (await bridge.flush('desktop_usage')));
    expect(screen.getByText('page2')).toBeTruthy();
  });

  it('shows the failure and the failed state', async () => {
    bridge.fail('desktop_usage', 'Command desktop_usage not found');
    accountStore.setState({ account: alice, status: 'authenticated' });
    render(<UsagePage />);
    await act(async () => {});
    expect(screen.getByRole('alert').textContent).toBe('Command desktop_usage not found');
    expect(screen.getByText("Couldn't load usage")).toBeTruthy();
    expect(screen.getByText('-- total')).toBeTruthy();
  });

  describe('export', () => {
    const clicked: { href: string; download: string }[] = [];
    beforeEach(() => {
      clicked.length = 0;
      let n = 0;
      vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:norvex://localhost/b${++n}`);
      vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
      vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
        clicked.push({ href: this.getAttribute('href') ?? '', download: this.download });
      });
      bridge.on('desktop_usage', () => ({ items: [item(1)], total: 1, page: 1, pageSize: 20 }));
      accountStore.setState({ account: alice, status: 'authenticated' });
    });
    afterEach(() => vi.restoreAllMocks());

    const report = (detail: unknown) =>
      act(async () => void window.dispatchEvent(new CustomEvent(DOWNLOAD_EVENT, { detail })));

    it('hands the page to the web view and shows where the window saved it', async () => {
      render(<UsagePage />);
      await act(async () => {});
      await act(async () => void fireEvent.click(screen.getByText('Export this page')));
      expect(clicked).toEqual([{ href: 'blob:norvex://localhost/b1', download: 'norvex-usage-page-1.csv' }]);
      await report({ url: 'blob:norvex://localhost/other', ok: true, file: 'x.csv', folder: '/x' });
      expect(screen.queryByRole('status')).toBeNull();
      await report({ url: 'blob:norvex://localhost/b1', ok: true, file: 'norvex-usage-page-1 (1).csv', folder: '/home/u/Downloads' });
      expect(screen.getByRole('status').textContent).toBe('Saved norvex-usage-page-1 (1).csv in /home/u/Downloads.');
    });

    it('says so when the window could not save it', async () => {
      render(<UsagePage />);
      await act(async () => {});
      await act(async () => void fireEvent.click(screen.getByText('Export this page')));
      await report({ url: 'blob:norvex://localhost/b1', ok: false, file: '', folder: '' });
      expect(screen.getByRole('alert').textContent).toBe("Couldn't save the file. Try again.");
    });
  });
});
