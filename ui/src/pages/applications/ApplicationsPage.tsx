import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Link, useSearchParams } from 'react-router-dom';
import {
  ArrowLeftRight,
  ArrowRight,
  Check,
  Download,
  LayoutGrid,
  Link2,
  RefreshCw,
  Search,
  ShieldCheck,
  X,
} from 'lucide-react';
import {
  applicationApi,
  clientApi,
  desktopApi,
  type ApplicationUpdate,
  type Client,
  type InstallAction,
  type InstallPlan,
  type InstallResult,
} from '../../lib/api';
import { applicationCatalog, findApplication, type ApplicationEntry } from '../../lib/applicationCatalog';
import { isDesktopShell } from '../../lib/bridge';
import { errorText } from '../../lib/errors';
import { loadModelCatalog, useCachedCatalog } from '../../lib/modelCatalog';
import { accountStore } from '../../store/accountStore';
import { useTexts, type Texts } from '../../i18n';
import ClientIcon from './ClientIcon';
import { ConnectionDialog, InstallDialog, PairDialog, RestartDialog, SetupGuide } from './dialogs';
import { MAX_MODELS, type Derived, type Selection } from './connectionModels';
import { VENDOR_LINKS } from './links';
import { rowState, updateCell, type ConnectionRow, type InstallationRecord } from './rowState';
import { INSTALLATIONS_KEY, connectionsKey, readStoredObject, writeStoredObject } from './storage';

const CATEGORIES = ['all', 'desktop', 'cli', 'agent'] as const;
type Category = (typeof CATEGORIES)[number];
const GUIDE_TYPES = new Set(['kimi-cli', 'antigravity-cli', 'deepseek-harness']);

// One native call serves overlapping detections of a type (or of the bundles).
const pendingDetections = new Map<string, Promise<unknown>>();
function shared<T>(key: string, start: () => Promise<T>): Promise<T> {
  const running = pendingDetections.get(key);
  if (running) return running as Promise<T>;
  const call = start().finally(() => pendingDetections.delete(key));
  pendingDetections.set(key, call);
  return call;
}

function toRecord(client: Client): InstallationRecord {
  return { id: client.id, client_type: client.client_type, is_installed: client.is_installed, version: client.version ?? null };
}

function nextStep(type: string, texts: Texts): string {
  const a = texts.apps;
  const reload = (a.agentReload as Record<string, string>)[type];
  if (reload) return reload;
  if (type === 'opencode') return a.reloadOpenCode;
  if (type === 'opencode-desktop') return a.pairNext;
  if (type === 'antigravity-cli') return a.launchNext;
  if (type === 'deepseek-harness') return a.harnessNext;
  if (type === 'workbuddy' || type === 'workbuddy-ai') return a.workBuddyNext;
  return a.newSession;
}

interface Snapshot {
  owner: string;
  rows: Record<string, ConnectionRow>;
}

export default function ApplicationsPage() {
  const texts = useTexts();
  const a = texts.apps;
  const desktop = isDesktopShell();
  const [params] = useSearchParams();
  const appParam = params.get('app');
  const single = findApplication(appParam);
  const kindParam = params.get('kind');
  const category: Category = (CATEGORIES as readonly string[]).includes(kindParam ?? '') ? (kindParam as Category) : 'all';

  const account = accountStore((s) => s.account);
  const status = accountStore((s) => s.status);
  const signedIn = status === 'authenticated' && !!account;
  const signedOwner = signedIn ? account!.catalogOwner : null;
  const [localOwner, setLocalOwner] = useState<string | null>(null);
  const displayOwner = signedOwner ?? (status === 'loading' ? localOwner : null);
  const catalog = useCachedCatalog(signedOwner);

  const [records, setRecords] = useState<Record<string, InstallationRecord>>(() =>
    desktop ? readStoredObject<InstallationRecord>(INSTALLATIONS_KEY) : {},
  );
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [search, setSearch] = useState('');
  const [detecting, setDetecting] = useState(false);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState('');
  const [catalogError, setCatalogError] = useState<{ owner: string; text: string } | null>(null);
  const [dialogError, setDialogError] = useState('');
  const [codexDefault, setCodexDefault] = useState(true);

  // Generations.
  const detection = useRef(0);
  const perType = useRef<Record<string, number>>({});
  const updateGen = useRef(0);
  const installGen = useRef(0);
  const dialogGen = useRef(0);
  const catalogGen = useRef(0);
  const live = useRef(true);
  const recordsRef = useRef(records);
  recordsRef.current = records;
  const displayRef = useRef(displayOwner);
  displayRef.current = displayOwner;
  const accountRef = useRef({ status, signedOwner });
  accountRef.current = { status, signedOwner };

  // Connection dialog.
  const [dialogEntry, setDialogEntry] = useState<ApplicationEntry | null>(null);
  const [dialogMode, setDialogMode] = useState<'connect' | 'switch' | 'reconnect'>('connect');
  const [draft, setDraft] = useState<Selection | null>(null);
  const [modelSearch, setModelSearch] = useState('');
  const [paths, setPaths] = useState<string[]>([]);
  const [dialogLoading, setDialogLoading] = useState(false);
  const [defaultManaged, setDefaultManaged] = useState(false);
  // Restart dialog and guides.
  const [restartEntry, setRestartEntry] = useState<ApplicationEntry | null>(null);
  const [restartError, setRestartError] = useState('');
  const [restarting, setRestarting] = useState(false);
  const [guideEntry, setGuideEntry] = useState<ApplicationEntry | null>(null);
  const [guideError, setGuideError] = useState('');
  // Updates, installs, pairing.
  const [updates, setUpdates] = useState<Record<string, ApplicationUpdate>>({});
  const [checking, setChecking] = useState(false);
  const [checkError, setCheckError] = useState('');
  const [installEntry, setInstallEntry] = useState<ApplicationEntry | null>(null);
  const [installAction, setInstallAction] = useState<InstallAction>('install');
  const [plan, setPlan] = useState<InstallPlan | null>(null);
  const [planLoading, setPlanLoading] = useState(false);
  const [installResult, setInstallResult] = useState<InstallResult | null>(null);
  const [pairing, setPairing] = useState<{ link: string; owner: string } | null>(null);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      detection.current += 1;
      updateGen.current += 1;
      installGen.current += 1;
      dialogGen.current += 1;
      catalogGen.current += 1;
    };
  }, []);

  const saveRecords = useCallback((update: (held: Record<string, InstallationRecord>) => Record<string, InstallationRecord>) => {
    const next = update(recordsRef.current);
    recordsRef.current = next;
    setRecords(next);
    writeStoredObject(INSTALLATIONS_KEY, next);
  }, []);

  const setError = (type: string, text: string | null) =>
    setErrors((held) => {
      const next = { ...held };
      if (text === null) delete next[type];
      else next[type] = text;
      return next;
    });

  const refreshConnection = useCallback(
    async (record: InstallationRecord, isCurrent: () => boolean) => {
      const owner = displayRef.current;
      if (!owner || !isCurrent()) return;
      const entry = findApplication(record.client_type);
      const inspect =
        record.is_installed && entry?.supports(record.version) ? applicationApi.inspect(record.id) : Promise.resolve(null);
      try {
        const [connection, integration] = await Promise.all([inspect, applicationApi.integrationState(record.id, owner)]);
        if (!isCurrent() || !live.current) return;
        setSnapshot((held) => {
          const base = held && held.owner === owner ? held.rows : {};
          const rows = {
            ...base,
            [record.client_type]: {
              id: record.id,
              configured: connection?.configured ?? false,
              model: connection?.model_name ?? null,
              integration,
            },
          };
          writeStoredObject(connectionsKey(owner), rows);
          return { owner, rows };
        });
      } catch (failure) {
        if (isCurrent() && live.current) setError(record.client_type, errorText(failure));
      }
    },
    [],
  );

  const runDetection = useCallback(
    async (form: 'full' | 'one' | 'refresh', type?: string) => {
      if (!isDesktopShell()) return;
      if (form === 'full') detection.current += 1;
      const gen = detection.current;
      const types = form === 'full' ? applicationCatalog.map((e) => e.type) : [type!];
      const mine: Record<string, number> = {};
      for (const t of types) mine[t] = perType.current[t] = (perType.current[t] ?? 0) + 1;
      const current = (t: string) => () => detection.current === gen && perType.current[t] === mine[t];
      setErrors((held) => {
        const next = { ...held };
        for (const t of types) delete next[t];
        return next;
      });
      if (form === 'refresh') {
        const record = recordsRef.current[type!];
        if (record) await refreshConnection(record, current(type!));
        return;
      }
      if (form === 'full') setDetecting(true);
      const apply = async (client: Client) => {
        if (!current(client.client_type)()) return;
        const record = toRecord(client);
        saveRecords((held) => ({ ...held, [record.client_type]: record }));
        await refreshConnection(record, current(record.client_type));
      };
      const work: Promise<unknown>[] = [];
      const bundleTypes = types.filter((t) => findApplication(t)?.detectedBy === 'detect_client_bundles');
      for (const t of types) {
        if (bundleTypes.includes(t)) continue;
        work.push(
          shared(`client:${t}`, () => clientApi.detectOne(t)).then(apply, (failure) => {
            if (current(t)()) setError(t, errorText(failure));
          }),
        );
      }
      if (bundleTypes.length > 0) {
        work.push(
          shared('bundles', () => clientApi.detectBundles()).then(
            async (rows) => {
              const wanted = form === 'full' ? rows : rows.filter((r) => r.client_type === type);
              await Promise.all(wanted.map(apply));
            },
            (failure) => {
              for (const t of bundleTypes) if (current(t)()) setError(t, errorText(failure));
            },
          ),
        );
      }
      await Promise.all(work);
      if (form === 'full' && detection.current === gen && live.current) setDetecting(false);
    },
    [refreshConnection, saveRecords],
  );

  // Page start.
  useEffect(() => {
    if (!desktop) return;
    desktopApi.localOwner().then(
      (owner) => live.current && setLocalOwner(owner ?? null),
      () => {},
    );
    clientApi.list().then(
      (rows) => {
        if (!live.current) return;
        const found: Record<string, InstallationRecord> = {};
        for (const row of rows) {
          if (row.last_check != null && findApplication(row.client_type)) found[row.client_type] = toRecord(row);
        }
        saveRecords((held) => ({ ...found, ...held }));
      },
      () => {},
    );
  }, [desktop, saveRecords]);

  // Display owner change.
  useEffect(() => {
    if (displayOwner) {
      const rows = readStoredObject<ConnectionRow>(connectionsKey(displayOwner));
      delete rows['codex-desktop'];
      setSnapshot({ owner: displayOwner, rows });
    } else {
      setSnapshot(null);
    }
    // Installations are the same for every account, so they are detected signed out too.
    void runDetection('full');
    return () => {
      detection.current += 1;
    };
  }, [displayOwner, runDetection]);

  const refreshCatalog = useCallback(
    (force: boolean) => {
      const gen = ++catalogGen.current;
      const owner = accountRef.current.signedOwner;
      if (!isDesktopShell() || !owner) return;
      setCatalogError(null);
      const held = catalog;
      loadModelCatalog(owner, force).catch((failure) => {
        const now = accountRef.current;
        if (gen !== catalogGen.current || now.status !== 'authenticated' || now.signedOwner !== owner) return;
        if (failure === 'DESKTOP_AUTH_REQUIRED' || !held) setCatalogError({ owner, text: errorText(failure) });
        if (failure === 'DESKTOP_AUTH_REQUIRED') void accountStore.getState().refresh();
      });
    },
    [catalog],
  );

  // Signed-in owner change.
  useEffect(() => {
    dialogGen.current += 1;
    setDialogEntry(null);
    setDraft(null);
    setCatalogError(null);
    setPairing(null);
    if (signedOwner) refreshCatalog(false);
    return () => {
      catalogGen.current += 1;
      updateGen.current += 1;
      dialogGen.current += 1;
      installGen.current += 1;
      setChecking(false);
      setPlanLoading(false);
    };
    // Only the owner matters here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signedOwner]);

  // Codex Desktop's state is read anew whenever the window gains focus.
  useEffect(() => {
    if (!desktop || !displayOwner) return;
    const onFocus = () => void runDetection('refresh', 'codex-desktop');
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [desktop, displayOwner, runDetection]);

  useEffect(() => setSearch(''), [appParam]);

  const rowOf = (type: string) => (snapshot && snapshot.owner === displayOwner ? snapshot.rows[type] : undefined);
  const states = useMemo(
    () =>
      Object.fromEntries(
        applicationCatalog.map((entry) => [
          entry.type,
          rowState({ entry, record: records[entry.type], row: rowOf(entry.type), error: errors[entry.type], busy, desktop, displayOwner }, texts),
        ]),
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [records, snapshot, errors, busy, desktop, displayOwner, texts],
  );

  const query = search.trim().toLowerCase();
  const listed = single
    ? [single]
    : applicationCatalog
        .filter((e) => category === 'all' || e.kind === category)
        .filter((e) => `${e.name} ${e.command ?? ''}`.toLowerCase().includes(query))
        .map((e, i) => ({ e, i }))
        .sort((x, y) => Number(!!records[y.e.type]?.is_installed) - Number(!!records[x.e.type]?.is_installed) || x.i - y.i)
        .map(({ e }) => e);

  const catalogErrorText = catalogError && catalogError.owner === signedOwner ? catalogError.text : '';
  const catalogLoading = !!signedOwner && !catalog && !catalogErrorText;

  // Connection dialog.
  const openDialog = async (entry: ApplicationEntry, mode: 'connect' | 'switch' | 'reconnect') => {
    if (busy) return;
    const gen = ++dialogGen.current;
    const record = records[entry.type];
    if (!record || !signedOwner) return;
    setDraft(null);
    setModelSearch('');
    setCodexDefault(true);
    setDefaultManaged(false);
    setDialogError('');
    setPaths([]);
    setDialogLoading(true);
    setDialogMode(mode);
    setDialogEntry(entry);
    refreshCatalog(false);
    try {
      const [found, state] = await Promise.all([applicationApi.configPaths(record.id), applicationApi.integrationState(record.id, signedOwner)]);
      if (gen !== dialogGen.current) return;
      const refused =
        (mode === 'reconnect' && state.managed && !state.can_reconnect) ||
        (mode !== 'reconnect' && state.managed && !state.enabled && !!state.summary);
      if (refused) {
        setDialogError(state.summary);
        void runDetection('refresh', entry.type);
      } else {
        setDefaultManaged(!!state.codex_default_managed);
        setPaths(found);
      }
    } catch (failure) {
      if (gen === dialogGen.current) setDialogError(errorText(failure));
    } finally {
      if (gen === dialogGen.current) setDialogLoading(false);
    }
  };

  const closeDialog = () => {
    dialogGen.current += 1;
    setDialogEntry(null);
    setDraft(null);
  };

  const submit = async (derived: Derived) => {
    const entry = dialogEntry;
    if (!entry || busy || dialogLoading || paths.length === 0) return;
    const acc = accountStore.getState();
    if (acc.status !== 'authenticated' || !signedOwner || acc.account?.catalogOwner !== signedOwner) {
      setDialogError(a.signInFirst);
      return;
    }
    const record = records[entry.type];
    if (!record || catalogLoading || catalogErrorText || !derived.defaultModel || !derived.protocolToSend) return;
    if (derived.toConnect.length > MAX_MODELS) {
      setDialogError(a.maxModels);
      return;
    }
    const gen = dialogGen.current;
    setBusy(true);
    setDialogError('');
    setNotice('');
    try {
      const result = await desktopApi.connect(
        record.id,
        derived.defaultModel.id,
        derived.protocolToSend,
        derived.toConnect.map((m) => m.id),
        dialogMode === 'reconnect',
        signedOwner,
        entry.type === 'codex-desktop' && codexDefault,
      );
      if (!result.success) throw result.failed_clients?.length ? result.failed_clients.join('；') : result.message;
      if (gen === dialogGen.current) {
        dialogGen.current += 1;
        setDialogEntry(null);
        setDraft(null);
        if (entry.type === 'claude-desktop' || entry.type === 'codex-desktop') {
          setRestartError('');
          setRestartEntry(entry);
        } else {
          setNotice(a.configuredNotice(entry.name, nextStep(entry.type, texts)));
        }
      }
      void runDetection('refresh', entry.type);
    } catch (failure) {
      if (gen === dialogGen.current) {
        if (failure === 'DESKTOP_MODEL_FORBIDDEN') {
          setDialogError(a.unavailable);
          refreshCatalog(true);
        } else setDialogError(errorText(failure));
      }
    } finally {
      setBusy(false);
    }
  };

  const restart = async () => {
    const entry = restartEntry;
    if (!entry || restarting) return;
    setRestarting(true);
    setRestartError('');
    try {
      if (entry.type === 'codex-desktop') {
        await applicationApi.restartCodex();
        setRestartEntry(null);
        void runDetection('refresh', 'codex-desktop');
      } else {
        await applicationApi.restartClaude();
        setRestartEntry(null);
      }
    } catch (failure) {
      setRestartError(`${errorText(failure)} ${entry.type === 'codex-desktop' ? a.restartCodexError : a.restartClaudeError}`);
    } finally {
      setRestarting(false);
    }
  };

  // Updates and installs.
  const checkUpdates = async () => {
    const gen = ++updateGen.current;
    setChecking(true);
    setCheckError('');
    try {
      const list = await applicationApi.checkUpdates();
      if (gen === updateGen.current) setUpdates(Object.fromEntries(list.map((u) => [u.app_type, u])));
    } catch (failure) {
      if (gen === updateGen.current) setCheckError(errorText(failure));
    } finally {
      if (gen === updateGen.current) setChecking(false);
    }
  };

  const openInstall = async (entry: ApplicationEntry, action: InstallAction) => {
    const gen = ++installGen.current;
    setInstallEntry(entry);
    setInstallAction(action);
    setPlan(null);
    setInstallResult(null);
    setPlanLoading(true);
    setDialogError('');
    try {
      const found = await applicationApi.installPlan(entry.type, action);
      if (gen === installGen.current) setPlan(found);
    } catch (failure) {
      if (gen === installGen.current) setDialogError(errorText(failure));
    } finally {
      if (gen === installGen.current) setPlanLoading(false);
    }
  };

  const confirmInstall = async () => {
    const entry = installEntry;
    if (!entry || !plan || !plan.ready || plan.app_type !== entry.type || plan.action !== installAction || busy) return;
    setBusy(true);
    setDialogError('');
    try {
      const result = await applicationApi.install(entry.type, installAction);
      setInstallResult(result);
      if (result.success) void runDetection('one', entry.type);
    } catch (failure) {
      setDialogError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const pair = async () => {
    const owner = signedOwner;
    if (busy || !owner) return;
    setBusy(true);
    setNotice('');
    setPairing(null);
    try {
      const link = await applicationApi.pairOpenCode();
      if (accountStore.getState().account?.catalogOwner === owner) setPairing({ link, owner });
    } catch (failure) {
      setNotice(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const launch = async () => {
    const owner = signedOwner;
    if (busy || !owner) return;
    setBusy(true);
    setNotice('');
    try {
      await applicationApi.launchAntigravity(owner);
    } catch (failure) {
      setNotice(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const openKeys = () => {
    setGuideError('');
    desktopApi.openWebsite('keys').catch((failure) => setGuideError(errorText(failure)));
  };

  const installedCount = applicationCatalog.filter((e) => records[e.type]?.is_installed).length;
  const configuredCount = applicationCatalog.filter((e) => {
    const record = records[e.type];
    const row = rowOf(e.type);
    return record?.is_installed && e.supports(record.version) && row?.integration && row.id === record.id && row.integration.enabled;
  }).length;

  return (
    <div className="page applications-page">
      <header className="page-header">
        <div>
          <h1>{single ? single.name : texts.nav.clients}</h1>
          <p>{single ? texts.applicationDetails[single.type as keyof Texts['applicationDetails']][0] : a.description}</p>
        </div>
        <div className="row-actions">
          {single && (
            <Link to="/clients" className="btn btn-quiet">
              <LayoutGrid aria-hidden="true" />
              {a.all}
            </Link>
          )}
          <button type="button" className="btn" onClick={() => void runDetection('full')} disabled={busy || detecting || !desktop}>
            <RefreshCw className={detecting ? 'animate-spin' : undefined} aria-hidden="true" />
            {detecting ? a.detecting : a.rescan}
          </button>
          <button type="button" className="btn" onClick={checkUpdates} disabled={busy || detecting || checking || !desktop}>
            <RefreshCw className={checking ? 'animate-spin' : undefined} aria-hidden="true" />
            {checking ? a.checking : a.check}
          </button>
        </div>
      </header>
      {notice && (
        <div className="notice flex items-start gap-2" role="status">
          <Check size={15} className="text-[var(--success)]" aria-hidden="true" />
          <span className="flex-1">{notice}</span>
          <button type="button" className="btn btn-quiet !min-h-0 !p-1" aria-label={a.dismiss} onClick={() => setNotice('')}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      )}
      {!single && (
        <div className="application-toolbar">
          <nav className="application-categories" aria-label={a.filterLabel}>
            {CATEGORIES.map((c) => (
              <Link key={c} to={c === 'all' ? '/clients' : `/clients?kind=${c}`} aria-current={category === c ? 'page' : undefined}>
                {a.categories[c]}
              </Link>
            ))}
          </nav>
          <label className="application-search">
            <Search size={15} aria-hidden="true" />
            <input
              type="search"
              name="application-search"
              autoComplete="off"
              aria-label={a.searchLabel}
              placeholder={a.search}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
          </label>
        </div>
      )}
      {!single && desktop && Object.keys(records).length > 0 && (
        <p className="application-summary">
          <span>
            <strong>{texts.formatNumber(installedCount)}</strong> {a.installed}
          </span>
          {displayOwner && (
            <>
              <span className="application-summary-separator" aria-hidden="true" />
              <span>
                <strong>{texts.formatNumber(configuredCount)}</strong> {a.configured}
              </span>
            </>
          )}
        </p>
      )}
      {!signedIn && status === 'error' && (
        <div className="notice notice-error" role="alert">
          {a.accountError}
        </div>
      )}
      {signedIn && catalogErrorText && (
        <div className="notice notice-error flex items-center justify-between gap-3" role="alert">
          <span>{a.catalogError(catalogErrorText)}</span>
          <button type="button" className="btn btn-quiet" onClick={() => refreshCatalog(true)} disabled={busy || catalogLoading}>
            {a.retryModels}
          </button>
        </div>
      )}
      {checkError && (
        <div className="notice notice-error" role="alert">
          {a.checkFailed(checkError)}
        </div>
      )}
      <section className={signedIn ? 'application-list' : 'application-list is-signed-out'} aria-label={a.list}>
        <div className="application-columns" aria-hidden="true">
          <span>{a.application}</span>
          <span>{a.version}</span>
          <span>{a.modelSettings}</span>
          <span>{a.modelActions}</span>
        </div>
        {listed.length === 0 && (
          <div className="empty-state">
            <Search aria-hidden="true" />
            <h2>{a.noMatch}</h2>
            <p>{a.tryOther}</p>
            {query && (
              <button type="button" className="btn" onClick={() => setSearch('')}>
                {a.clearSearch}
              </button>
            )}
          </div>
        )}
        {listed.map((entry) => {
          const state = states[entry.type];
          const record = records[entry.type];
          const row = rowOf(entry.type);
          const error = errors[entry.type];
          const update = updates[entry.type];
          const cell = state.installed
            ? updateCell(entry.type, record?.version, update, checking, !!checkError, texts)
            : null;
          const showReason = !!error || (signedIn && !!state.block);
          const reasonId = `connect-reason-${entry.type}`;
          const Icon = state.action === 'switch' ? ArrowLeftRight : state.action === 'reconnect' ? RefreshCw : Link2;
          const label = !signedIn ? a.signInToConnect : state.action === 'switch' ? a.switchModel : state.action === 'reconnect' ? a.reconnect : a.connect;
          const tooltip = signedIn ? (state.block ?? row?.model ?? undefined) : a.signInToConnect;
          const detail = texts.applicationDetails[entry.type as keyof Texts['applicationDetails']];
          return (
            <div className="application-row" key={entry.type}>
              <div className="application-identity">
                <ClientIcon type={entry.type} />
                <div>
                  <h2>{entry.name}</h2>
                  {!single && <p>{detail[0]}</p>}
                </div>
              </div>
              <div className="application-version">
                <span className="mobile-column-label">{a.version}</span>
                <span className={state.installed && !error ? 'mono version-number' : 'muted'}>{state.version}</span>
                {cell && (
                  <small
                    className={cell.tone === 'warning' ? 'update-available' : cell.tone === 'error' ? 'text-destructive' : 'muted'}
                    title={cell.title}
                  >
                    {cell.text}
                  </small>
                )}
                {!state.installed && !error && (entry.managedInstall ? (
                  <button type="button" className="btn" disabled={busy || !record} onClick={() => openInstall(entry, 'install')}>
                    <Download aria-hidden="true" />
                    {a.install}
                  </button>
                ) : (
                  VENDOR_LINKS[entry.type] && (
                    <a className="btn" href={VENDOR_LINKS[entry.type]} target="_blank" rel="noreferrer">
                      <Download aria-hidden="true" />
                      {a.install}
                    </a>
                  )
                ))}
                {entry.managedInstall &&
                  state.installed &&
                  !checking &&
                  update?.status === 'update_available' &&
                  (update.current_version ?? null) === (record?.version ?? null) && (
                    <button
                      type="button"
                      className="btn"
                      disabled={busy || !!error}
                      title={update.can_install ? a.updateManaged : a.installSeparate}
                      onClick={() => openInstall(entry, update.can_install ? 'update' : 'install')}
                    >
                      <Download aria-hidden="true" />
                      {update.can_install ? a.update : a.installSeparateButton}
                    </button>
                  )}
              </div>
              <div className="application-connection">
                <span className="mobile-column-label">{a.modelSettings}</span>
                <div className="application-connection-actions">
                  {displayOwner && state.status && (
                    <span className={`application-status${state.connected ? ' is-connected' : ''}`} title={error ?? state.integration?.summary}>
                      {state.status}
                    </span>
                  )}
                  {signedIn && state.connected && (
                    <button
                      type="button"
                      className="btn btn-quiet"
                      disabled={!!state.block || !state.integration?.can_reconnect}
                      onClick={() => openDialog(entry, 'reconnect')}
                    >
                      <RefreshCw aria-hidden="true" />
                      {a.reconnect}
                    </button>
                  )}
                  {signedIn && state.connected && entry.type === 'opencode-desktop' && (
                    <button type="button" className="btn btn-quiet" disabled={busy} onClick={pair}>
                      <Link2 aria-hidden="true" />
                      {a.pair}
                    </button>
                  )}
                  {signedIn && state.connected && entry.type === 'antigravity-cli' && (
                    <button type="button" className="btn btn-quiet" disabled={busy} onClick={launch}>
                      {a.launch}
                      <ArrowRight aria-hidden="true" />
                    </button>
                  )}
                  {GUIDE_TYPES.has(entry.type) && (
                    <button
                      type="button"
                      className="btn btn-quiet"
                      onClick={() => {
                        setGuideError('');
                        setGuideEntry(entry);
                      }}
                    >
                      {a.guide}
                      <ArrowRight aria-hidden="true" />
                    </button>
                  )}
                </div>
                {state.connected && (entry.type === 'workbuddy' || entry.type === 'workbuddy-ai') && (
                  <small className="muted">{a.workBuddyHint}</small>
                )}
                {showReason && (
                  <small id={reasonId} className="muted">
                    {state.block}
                  </small>
                )}
              </div>
              <div className="application-model-action">
                <button
                  type="button"
                  className={state.connected ? 'btn' : 'btn btn-primary'}
                  title={tooltip}
                  aria-describedby={signedIn && state.block ? reasonId : undefined}
                  disabled={busy || status === 'loading' || (signedIn && !!state.block)}
                  onClick={() => (signedIn ? openDialog(entry, state.action) : accountStore.getState().requestLogin())}
                >
                  <Icon aria-hidden="true" />
                  {label}
                </button>
              </div>
            </div>
          );
        })}
      </section>
      <PairDialog link={pairing && pairing.owner === signedOwner ? pairing.link : null} onClose={() => setPairing(null)} />
      <SetupGuide entry={guideEntry} models={catalog?.models ?? []} error={guideError} onOpenKeys={openKeys} onClose={() => setGuideEntry(null)} />
      <RestartDialog
        entry={restartEntry}
        codexDefault={codexDefault}
        error={restartError}
        restarting={restarting}
        onRestart={restart}
        onClose={() => setRestartEntry(null)}
      />
      <p className="application-footnote">
        <ShieldCheck size={14} aria-hidden="true" />
        {a.backupNote}
      </p>
      <ConnectionDialog
        entry={dialogEntry}
        mode={dialogMode}
        models={catalog?.models ?? []}
        currentModel={dialogEntry ? (rowOf(dialogEntry.type)?.model ?? null) : null}
        draft={draft}
        setDraft={setDraft}
        search={modelSearch}
        setSearch={setModelSearch}
        codexDefault={codexDefault}
        setCodexDefault={setCodexDefault}
        defaultManaged={defaultManaged}
        error={dialogError}
        catalogError={catalogErrorText}
        catalogLoading={catalogLoading}
        signedIn={signedIn}
        busy={busy}
        loading={dialogLoading}
        hasPaths={paths.length > 0}
        onRetryCatalog={() => refreshCatalog(true)}
        onSubmit={submit}
        onClose={closeDialog}
      />
      <InstallDialog
        entry={installEntry}
        action={installAction}
        plan={plan}
        result={installResult}
        planLoading={planLoading}
        error={dialogError}
        busy={busy}
        onConfirm={confirmInstall}
        onClose={() => {
          installGen.current += 1;
          setInstallEntry(null);
        }}
      />
    </div>
  );
}
