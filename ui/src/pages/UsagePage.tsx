import { useEffect, useRef, useState } from 'react';
import { BarChart3, Download, RefreshCw } from 'lucide-react';
import { desktopApi, type DesktopUsage } from '../lib/api';
import { errorText } from '../lib/errors';
import { formatUsd } from '../lib/format';
import { idBreaks } from '../lib/idBreaks';
import { buildUsageCsv, downloadCsv, usageCsvName, type SavedDownload } from '../lib/usageCsv';
import { accountStore } from '../store/accountStore';
import { localeStore, useTexts } from '../i18n';
import ErrorNotice from '../components/ErrorNotice';

const PAGE_SIZES = [20, 50, 100];

export default function UsagePage() {
  const texts = useTexts();
  const locale = localeStore((s) => s.locale);
  const account = accountStore((s) => s.account);
  const requestLogin = accountStore((s) => s.requestLogin);
  const userId = account?.user.id ?? null;
  const [reply, setReply] = useState<DesktopUsage | null>(null);
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(20);
  const [error, setError] = useState('');
  const [loading, setLoading] = useState(true);
  const [reloads, setReloads] = useState(0);
  const [saved, setSaved] = useState<SavedDownload | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    if (!userId) {
      setLoading(false);
      return;
    }
    setLoading(true);
    setError('');
    setReply(null);
    setSaved(null);
    desktopApi
      .usage(page, pageSize)
      .then(
        (answer) => mine === generation.current && setReply(answer),
        (failure) => mine === generation.current && setError(errorText(failure)),
      )
      .finally(() => mine === generation.current && setLoading(false));
    return () => {
      generation.current += 1;
    };
  }, [page, pageSize, userId, reloads]);

  const u = texts.usage;
  if (!account) {
    return (
      <div className="page">
        <header className="page-header">
          <h1>{texts.nav.stats}</h1>
        </header>
        <section className="panel">
          <div className="empty-state">
            <BarChart3 aria-hidden="true" />
            <h2>{u.signIn}</h2>
            <button type="button" className="btn btn-primary" onClick={requestLogin}>
              {texts.common.signIn}
            </button>
          </div>
        </section>
      </div>
    );
  }

  const items = reply?.items ?? [];
  const total = reply?.total ?? 0;
  const pages = Math.max(1, Math.ceil(total / pageSize));
  const numbers = new Intl.NumberFormat(locale);
  const when = (seconds: number) => new Date(seconds * 1000).toLocaleString(locale);

  return (
    <div className="page">
      <header className="page-header">
        <h1>{texts.nav.stats}</h1>
        <div className="row-actions">
          <button
            type="button"
            className="btn"
            disabled={loading || items.length === 0}
            onClick={() => {
              const mine = generation.current;
              setSaved(null);
              downloadCsv(buildUsageCsv(items), usageCsvName(page)).then((outcome) => mine === generation.current && setSaved(outcome));
            }}
          >
            <Download aria-hidden="true" />
            {u.exportPage}
          </button>
          <button type="button" className="btn" disabled={loading} onClick={() => setReloads((n) => n + 1)}>
            <RefreshCw className={loading ? 'animate-spin' : undefined} aria-hidden="true" />
            {texts.common.refresh}
          </button>
        </div>
      </header>
      <ErrorNotice text={error} />
      <ErrorNotice text={saved && !saved.ok ? u.saveFailed : ''} />
      {saved?.ok && (
        <p className="notice" role="status">
          {u.saved(saved.file, saved.folder)}
        </p>
      )}
      <section className="panel">
        <div className="panel-heading">
          <h2>{u.history}</h2>
          <span className="muted text-xs">{u.timeZone}</span>
        </div>
        <div className="table-wrap" aria-busy={loading}>
          <table>
            <thead>
              <tr>
                <th>{texts.common.time}</th>
                <th>{texts.common.model}</th>
                <th>{u.source}</th>
                <th>{u.input}</th>
                <th>{u.output}</th>
                <th>{u.cost}</th>
              </tr>
            </thead>
            <tbody>
              {items.map((item) => (
                <tr key={item.id}>
                  <td className="whitespace-nowrap">{when(item.createdAt)}</td>
                  <td className="mono">{idBreaks(item.model)}</td>
                  <td>{item.source || '—'}</td>
                  <td className="mono whitespace-nowrap">{numbers.format(item.inputTokens)}</td>
                  <td className="mono whitespace-nowrap">{numbers.format(item.outputTokens)}</td>
                  <td className="mono whitespace-nowrap">{formatUsd(item.amountUsd, 6)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        {(loading || items.length === 0) && (
          <div className="empty-state">
            {loading ? (
              <>
                <RefreshCw className="animate-spin" aria-hidden="true" />
                <p role="status">{u.loading}</p>
              </>
            ) : error ? (
              <>
                <BarChart3 aria-hidden="true" />
                <p>
                  <strong>{u.failed}</strong>
                  <br />
                  {u.network}
                </p>
              </>
            ) : (
              <>
                <BarChart3 aria-hidden="true" />
                <p>{u.empty}</p>
              </>
            )}
          </div>
        )}
        <div className="desktop-pagination">
          <span>{u.total(reply ? numbers.format(total) : '--')}</span>
          <label>
            {u.perPage}
            <select
              aria-label={u.pageSize}
              value={pageSize}
              disabled={loading}
              onChange={(e) => {
                setPage(1);
                setPageSize(Number(e.target.value));
              }}
            >
              {PAGE_SIZES.map((size) => (
                <option key={size} value={size}>
                  {size}
                </option>
              ))}
            </select>
            {u.perPageUnit}
          </label>
          <button type="button" className="btn" disabled={loading || page <= 1} onClick={() => setPage((p) => p - 1)}>
            {u.previous}
          </button>
          <span>
            {page} / {pages}
          </span>
          <button
            type="button"
            className="btn"
            disabled={loading || !reply || page * pageSize >= total}
            onClick={() => setPage((p) => p + 1)}
          >
            {u.next}
          </button>
        </div>
      </section>
    </div>
  );
}
