import { useEffect, useMemo, useRef, useState } from 'react';
import { Link } from 'react-router-dom';
import { ArrowRight, BarChart3, RefreshCw } from 'lucide-react';
import { applicationApi, clientApi, desktopApi, type ClientIntegrationState } from '../lib/api';
import { applicationCatalog } from '../lib/applicationCatalog';
import { formatUsd } from '../lib/format';
import { SAMPLE_LIMIT, formatCharge, ringShares, shareLabel, usageSummary, type UsageSummary } from '../lib/usageSummary';
import { accountStore } from '../store/accountStore';
import { localeStore, useTexts } from '../i18n';

const PALETTE = ['hsl(var(--primary))', '#289a97', '#8b9fba', '#c99b52', '#64748b'];
const REVIEW_PREFIX = '接入记录或恢复快照';

export interface LocalSummary {
  owner: string;
  installed: number;
  configured: number;
  undetected: boolean;
  toConnect: number;
  review: string[];
}

export async function localSummary(owner: string): Promise<LocalSummary> {
  const rows = (await clientApi.list()).filter((row) => row.last_check != null);
  const byType = new Map(rows.map((row) => [row.client_type, row]));
  const installed = applicationCatalog.filter((entry) => byType.get(entry.type)?.is_installed === true);
  const candidates = installed.filter(
    (entry) => entry.protocols.length > 0 && entry.supports(byType.get(entry.type)!.version ?? null),
  );
  const states = await Promise.all(
    candidates.map((entry) =>
      applicationApi.integrationState(byType.get(entry.type)!.id, owner).catch((): ClientIntegrationState | null => null),
    ),
  );
  const review = candidates
    .filter((_, i) => {
      const state = states[i];
      return (
        !state ||
        (state.managed && !state.enabled && !state.can_disable) ||
        (typeof state.summary === 'string' && state.summary.startsWith(REVIEW_PREFIX))
      );
    })
    .map((entry) => entry.type);
  const configured = states.filter((state) => state?.managed && state.enabled).length;
  return {
    owner,
    installed: installed.length,
    configured,
    undetected: applicationCatalog.some((entry) => !byType.has(entry.type)),
    toConnect: candidates.length - configured - review.length,
    review,
  };
}

function AccountUsagePanel({ owner }: { owner: string }) {
  const texts = useTexts();
  const o = texts.overview;
  const locale = localeStore((s) => s.locale);
  const [summary, setSummary] = useState<UsageSummary | null>(null);
  const [failed, setFailed] = useState(false);
  const [retries, setRetries] = useState(0);
  const [selected, setSelected] = useState<number | null>(null);

  useEffect(() => {
    let live = true;
    desktopApi
      .usage(1, SAMPLE_LIMIT, owner)
      .then((reply) => usageSummary(reply, new Date()))
      .then(
        (result) => live && setSummary(result),
        () => live && setFailed(true),
      );
    return () => {
      live = false;
    };
  }, [owner, retries]);

  if (!summary) {
    return (
      <section className="panel overview-state" aria-busy={!failed}>
        <BarChart3 aria-hidden="true" />
        <div>
          <h2>{o.accountUsage}</h2>
          {failed ? <p role="alert">{o.usageError}</p> : <p role="status">{texts.usage.loading}</p>}
        </div>
        {failed && (
          <button
            type="button"
            className="btn"
            onClick={() => {
              setFailed(false);
              setRetries((n) => n + 1);
            }}
          >
            <RefreshCw aria-hidden="true" />
            {texts.common.retry}
          </button>
        )}
      </section>
    );
  }

  const dateOf = (start: number) => new Date(start).toLocaleDateString(locale, { month: 'numeric', day: 'numeric' });
  const max = Math.max(...summary.days.map((d) => d.amount));
  const numbers = new Intl.NumberFormat(locale);
  const totalLabel = summary.partial ? o.sampleTotal : o.weekTotal;
  const day = selected === null ? null : summary.days[selected];
  let value = formatCharge(summary.spent);
  let label = totalLabel;
  if (day) {
    const empty = summary.partial && day.amount === 0;
    value = empty ? '—' : formatCharge(day.amount);
    label = empty ? o.daySampleLabel(dateOf(day.start)) : dateOf(day.start);
  }
  const shares = ringShares(summary.models, summary.spent);
  const modelName = (name: string, key: string) => (key === 'other' ? o.otherModels : name || o.unnamedModel);

  return (
    <section className="panel overview-usage">
      <div className="panel-heading overview-usage-heading">
        <div>
          <h2>{o.accountUsage}</h2>
        </div>
        <Link to="/stats" className="btn btn-quiet">
          {o.details}
          <ArrowRight aria-hidden="true" />
        </Link>
      </div>
      <p className="overview-scope">{o.scope}</p>
      {summary.partial && <p className="notice overview-note">{o.sampleInfo(SAMPLE_LIMIT, summary.sampled)}</p>}
      {summary.spent > 0 ? (
        <div className="overview-charts">
          <section>
            <h3>{o.daily}</h3>
            <div className="overview-trend-value">
              <strong>{value}</strong>
              <span>{label}</span>
              <span className="sr-only">
                {totalLabel} {formatCharge(summary.spent)}
              </span>
            </div>
            <div className="overview-plot">
              <div className="overview-axis" aria-hidden="true">
                <span>{formatCharge(max)}</span>
                <span>{formatCharge(max / 2)}</span>
                <span>$0</span>
              </div>
              <ul className="overview-bars" aria-label={o.dailyAmounts} onPointerLeave={() => setSelected(null)}>
                {summary.days.map((bucket, i) => {
                  const shown = summary.partial && bucket.amount === 0 ? o.noSample : formatCharge(bucket.amount);
                  return (
                    <li key={bucket.start}>
                      <button
                        type="button"
                        className="overview-bar"
                        aria-label={o.dayLabel(dateOf(bucket.start), shown)}
                        aria-pressed={selected === i}
                        onPointerEnter={() => setSelected(i)}
                        onFocus={() => setSelected(i)}
                        onBlur={() => setSelected(null)}
                        onClick={() => setSelected(i)}
                      >
                        <span className="overview-bar-track">
                          <span className="overview-bar-fill" style={{ height: `${max > 0 ? (bucket.amount / max) * 100 : 0}%` }} />
                        </span>
                        <span>{dateOf(bucket.start)}</span>
                      </button>
                    </li>
                  );
                })}
              </ul>
            </div>
          </section>
          <section className="overview-models">
            <h3>{o.byModel}</h3>
            <div className="overview-ring-body">
              <div className="overview-ring">
                <svg viewBox="0 0 112 112" width={112} height={112} aria-hidden="true" style={{ transform: 'rotate(-90deg)' }}>
                  <circle cx={56} cy={56} r={46} fill="none" stroke="hsl(var(--muted))" strokeWidth={12} />
                  {shares.map(({ start, share }, i) => (
                    <circle
                      key={summary.models[i].key}
                      cx={56}
                      cy={56}
                      r={46}
                      fill="none"
                      stroke={PALETTE[i]}
                      strokeWidth={12}
                      pathLength={100}
                      strokeDasharray={`${share} ${100 - share}`}
                      strokeDashoffset={-start}
                    />
                  ))}
                </svg>
                <div className="overview-ring-center">
                  <strong>{numbers.format(summary.modelCount)}</strong>
                  <span>{o.modelGroups}</span>
                </div>
              </div>
              <ul className="overview-legend">
                {summary.models.map((model, i) => {
                  const name = modelName(model.name, model.key);
                  return (
                    <li key={model.key}>
                      <span className="overview-swatch" style={{ background: PALETTE[i] }} />
                      <span className="overview-model-name" title={name}>
                        {name}
                      </span>
                      <span title={formatCharge(model.amount)}>{shareLabel(shares[i].share)}</span>
                    </li>
                  );
                })}
              </ul>
            </div>
          </section>
        </div>
      ) : (
        <div className="overview-state">
          <BarChart3 aria-hidden="true" />
          <div>
            <h3>{summary.partial ? o.noSampleWeek : summary.recent.length > 0 ? o.noWeek : texts.usage.empty}</h3>
            <p>{summary.recent.length > 0 ? o.emptyLater : o.emptyFirst}</p>
          </div>
        </div>
      )}
      {summary.recent.length > 0 && (
        <div className="overview-recent">
          <h3>{o.recent}</h3>
          <table>
            <thead>
              <tr>
                <th>{texts.common.model}</th>
                <th>{texts.common.time}</th>
                <th>{o.amount}</th>
              </tr>
            </thead>
            <tbody>
              {summary.recent.map((item) => {
                const date = new Date(item.createdAt * 1000);
                const name = item.model || o.unnamedModel;
                return (
                  <tr key={item.id}>
                    <td title={name}>{name}</td>
                    <td>
                      <time dateTime={date.toISOString()}>
                        {date.toLocaleString(locale, { month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })}
                      </time>
                    </td>
                    <td>{formatCharge(item.amountUsd)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

function StepRow({ heading, line, to, label }: { heading: string; line: string; to: string; label: string }) {
  return (
    <div className="step-row">
      <div>
        <h3>{heading}</h3>
        <p>{line}</p>
      </div>
      <Link to={to} className="btn btn-quiet">
        {label}
        <ArrowRight aria-hidden="true" />
      </Link>
    </div>
  );
}

function LocalApplications({ owner }: { owner: string }) {
  const texts = useTexts();
  const o = texts.overview;
  const [summary, setSummary] = useState<LocalSummary | null>(null);
  const [failedFor, setFailedFor] = useState<string | null>(null);
  const current = useRef(owner);
  current.current = owner;

  useEffect(() => {
    let live = true;
    localSummary(owner).then(
      (result) => live && current.current === owner && setSummary(result),
      () => live && current.current === owner && setFailedFor(owner),
    );
    return () => {
      live = false;
    };
  }, [owner]);

  if (!summary || summary.owner !== owner) {
    return (
      <p className="notice overview-apps" role="status">
        {failedFor === owner ? o.detectionFailed : o.loadingApps}
      </p>
    );
  }
  const nameOf = (type: string) => applicationCatalog.find((e) => e.type === type)?.name ?? type;
  const quiet = summary.undetected === false && summary.review.length === 0 && summary.toConnect === 0;
  return (
    <section className="panel overview-apps">
      <div className="panel-heading">
        <div>
          <h2>{o.localApps}</h2>
          <p>{o.appSummary(summary.installed, summary.configured, summary.review.length)}</p>
        </div>
      </div>
      {summary.undetected && <StepRow heading={o.detect} line={o.undetected} to="/clients" label={o.goDetect} />}
      {summary.review.slice(0, 3).map((type) => (
        <StepRow key={type} heading={nameOf(type)} line={o.unconfirmed} to={`/clients?app=${encodeURIComponent(type)}`} label={o.viewConfig} />
      ))}
      {summary.toConnect > 0 && (
        <StepRow heading={o.notConnected(summary.toConnect)} line={o.connectDescription} to="/clients" label={o.viewApps} />
      )}
      {quiet && (
        <div className="step-row">
          <p>{o.caughtUp}</p>
        </div>
      )}
    </section>
  );
}

export default function OverviewPage() {
  const texts = useTexts();
  const o = texts.overview;
  const locale = localeStore((s) => s.locale);
  const account = accountStore((s) => s.account);
  const status = accountStore((s) => s.status);
  const refresh = accountStore((s) => s.refresh);
  const requestLogin = accountStore((s) => s.requestLogin);
  const owner = status === 'authenticated' && account?.catalogOwner ? account.catalogOwner : null;
  const requests = useMemo(() => new Intl.NumberFormat(locale), [locale]);

  return (
    <div className="page overview-page">
      <header className="page-header">
        <div>
          <h1>{texts.nav.dashboard}</h1>
          <p>{o.description}</p>
        </div>
        {owner && (
          <Link to="/clients" className="btn">
            {o.openApps}
            <ArrowRight aria-hidden="true" />
          </Link>
        )}
      </header>
      {!owner || !account ? (
        <section className="panel overview-state">
          <BarChart3 aria-hidden="true" />
          <div>
            <h2>{status === 'loading' ? o.loadingAccount : status === 'error' ? o.accountFailed : o.signIn}</h2>
            <p>{status === 'error' ? o.reconnect : o.signInDescription}</p>
          </div>
          {status === 'error' && (
            <button type="button" className="btn" onClick={() => void refresh()}>
              {texts.common.retry}
            </button>
          )}
          {status !== 'error' && status !== 'loading' && (
            <button type="button" className="btn btn-primary" onClick={requestLogin}>
              {texts.common.signInNorvex}
            </button>
          )}
        </section>
      ) : (
        <>
          <dl className="panel overview-account" aria-label={o.totals}>
            <div>
              <dt>{o.available}</dt>
              <dd>{formatUsd(account.balanceUsd, 2)}</dd>
            </div>
            <div>
              <dt>{o.totalSpent}</dt>
              <dd>{formatUsd(account.usedUsd, 2)}</dd>
            </div>
            <div>
              <dt>{o.requests}</dt>
              <dd>{requests.format(account.requestCount)}</dd>
            </div>
          </dl>
          <AccountUsagePanel key={owner} owner={owner} />
          <LocalApplications owner={owner} />
        </>
      )}
    </div>
  );
}
