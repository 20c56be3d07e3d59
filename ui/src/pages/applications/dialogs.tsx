import { useEffect, useRef } from 'react';
import { Download, ExternalLink, RefreshCw } from 'lucide-react';
import ModalDialog, { focusFirst } from '../../components/ModalDialog';
import type { CatalogModel, InstallAction, InstallPlan, InstallResult } from '../../lib/api';
import type { ApplicationEntry } from '../../lib/applicationCatalog';
import { isDesktopShell } from '../../lib/bridge';
import { idBreaks } from '../../lib/idBreaks';
import { useTexts } from '../../i18n';
import { MAX_MODELS, deriveModels, modelLabel, type Derived, type Selection } from './connectionModels';
import { GUIDE_DOCS, SERVICE_API_ORIGIN, SERVICE_SITE_ORIGIN } from './links';
import ErrorNotice from '../../components/ErrorNotice';

const SHOWN_NAMES = 6;

export interface ConnectionDialogProps {
  entry: ApplicationEntry | null;
  mode: 'connect' | 'switch' | 'reconnect';
  models: readonly CatalogModel[];
  currentModel: string | null;
  draft: Selection | null;
  setDraft: (draft: Selection) => void;
  search: string;
  setSearch: (text: string) => void;
  codexDefault: boolean;
  setCodexDefault: (on: boolean) => void;
  defaultManaged: boolean;
  error: string;
  catalogError: string;
  catalogLoading: boolean;
  signedIn: boolean;
  busy: boolean;
  loading: boolean;
  hasPaths: boolean;
  onRetryCatalog: () => void;
  onSubmit: (derived: Derived) => void;
  onClose: () => void;
}

export function ConnectionDialog(props: ConnectionDialogProps) {
  const texts = useTexts();
  const a = texts.apps;
  const { entry, mode, busy } = props;
  const locked = busy || props.catalogLoading || !props.signedIn || !!props.catalogError;
  const form = useRef<HTMLFormElement>(null);
  // Opened while the models were loading, the dialog held the focus on its box; the fields take it now.
  useEffect(() => {
    const box = form.current?.closest<HTMLElement>('[role="dialog"]');
    if (!locked && box && document.activeElement === box) focusFirst(box);
  }, [locked]);
  if (!entry) return <ModalDialog open={false} onClose={props.onClose} title="" />;
  const derived = deriveModels(entry, props.models, props.currentModel, props.draft);
  const { selection, toConnect, defaultModel } = derived;
  const update = (change: Partial<Selection>) => props.setDraft({ ...selection, ...change });
  const separator = a.listSeparator;
  const name = entry.name || a.application;
  const title = mode === 'switch' ? a.switchTitle(name) : mode === 'reconnect' ? a.reconnectTitle(name) : a.connectTitle(name);
  const query = props.search.trim().toLowerCase();
  const results = derived.compatible.filter((m) => `${m.name} ${m.id}`.toLowerCase().includes(query));
  const tooMany = toConnect.length > MAX_MODELS;
  const reload = (a.agentReload as Record<string, string>)[entry.type];
  const notes: string[] = [];
  if (entry.type === 'opencode') notes.push(a.noteOpenCode);
  if (entry.type === 'opencode-desktop') notes.push(a.noteOpenCodeDesktop);
  if (entry.type === 'kimi-cli') notes.push(a.noteKimi);
  if (entry.type === 'antigravity-cli') notes.push(a.noteAntigravity);
  if (entry.type === 'deepseek-harness') notes.push(a.noteHarness);
  if (reload) notes.push(a.noteAgent(reload));

  const option = (scope: 'matched' | 'all' | 'custom', label: string, list?: readonly CatalogModel[]) => {
    const names = list?.map(modelLabel) ?? [];
    const rest = names.slice(SHOWN_NAMES);
    return (
      <div key={scope} className={`model-scope-option${derived.scope === scope ? ' is-selected' : ''}`}>
        <label>
          <input
            type="radio"
            name="model-scope"
            value={scope}
            checked={derived.scope === scope}
            onChange={() => {
              update(scope === 'custom' ? { scope, modelIds: defaultModel ? [defaultModel.id] : [] } : { scope });
            }}
          />
          <span>
            <strong>{label}</strong>
            {list && <small> {a.modelCount(list.length)}</small>}
            {list && names.length > 0 && (
              <span className="model-scope-names">
                {names.slice(0, SHOWN_NAMES).join(separator)}
                {rest.length > 0 ? '…' : ''}
              </span>
            )}
          </span>
        </label>
        {rest.length > 0 && (
          <details className="model-scope-more">
            <summary>
              {a.moreModels(rest.length)}
              <span className="sr-only">{a.scopeDetail(label)}</span>
            </summary>
            <p>{rest.join(separator)}</p>
          </details>
        )}
      </div>
    );
  };

  const submitDisabled =
    busy || props.loading || !props.hasPaths || !props.signedIn || props.catalogLoading || !!props.catalogError || !defaultModel || tooMany || !derived.protocolToSend;

  return (
    <ModalDialog open onClose={props.onClose} busy={busy} title={title}>
      <form
        ref={form}
        className="grid gap-4"
        onSubmit={(e) => {
          e.preventDefault();
          props.onSubmit(derived);
        }}
      >
        {props.error && (
          <div className="notice notice-error !mb-0" role="alert">
            {props.error}
          </div>
        )}
        {props.catalogError && (
          <div className="notice notice-error !mb-0 flex items-center justify-between gap-3" role="alert">
            <span>{a.catalogError(props.catalogError)}</span>
            <button type="button" className="btn btn-quiet" onClick={props.onRetryCatalog} disabled={busy || props.catalogLoading}>
              {texts.common.retry}
            </button>
          </div>
        )}
        {!props.signedIn && <div className="notice !mb-0">{a.signInForModels}</div>}
        {entry.type === 'codex-desktop' && (
          <label className="field flex-row items-start gap-3">
            <input type="checkbox" checked={props.codexDefault} disabled={busy} onChange={(e) => props.setCodexDefault(e.target.checked)} />
            <span className="grid gap-1">
              {a.codexDefault}
              <small>{props.codexDefault ? a.codexDefaultOn : props.defaultManaged ? a.codexDefaultRestore : a.codexDefaultOff}</small>
            </span>
          </label>
        )}
        {notes.map((note) => (
          <p key={note} className="muted text-xs leading-relaxed">
            {note}
          </p>
        ))}
        <fieldset className="model-scope" disabled={locked}>
          <legend className="sr-only">{a.scope}</legend>
          {derived.matched.length > 0 && option('matched', a.matched, derived.matched)}
          {option('all', a.allModels, derived.protocolModels)}
          {option('custom', a.custom)}
        </fieldset>
        {selection.scope === 'custom' && (
          <div className="model-custom" role="group" aria-label={a.customList}>
            <label>
              <span className="sr-only">{a.availableSearch}</span>
              <input type="search" name="model-search" placeholder={a.searchModels} value={props.search} onChange={(e) => props.setSearch(e.target.value)} />
            </label>
            <div className="flex flex-wrap items-center gap-2 text-xs">
              <span>{a.selected(toConnect.length, derived.compatible.length)}</span>
              <button
                type="button"
                className="btn btn-quiet"
                disabled={busy || results.length === 0}
                onClick={() => update({ modelIds: [...selection.modelIds, ...results.map((m) => m.id).filter((id) => !selection.modelIds.includes(id))] })}
              >
                {a.selectResults}
              </button>
              <button type="button" className="btn btn-quiet" disabled={busy || toConnect.length === 0} onClick={() => update({ modelIds: [], modelId: '' })}>
                {a.clear}
              </button>
            </div>
            <div className="model-checklist" tabIndex={0} aria-label={a.availableList}>
              {results.length === 0 ? (
                <p className="muted p-3 text-xs">{a.noModelsMatch}</p>
              ) : (
                results.map((m) => (
                  <label key={m.id}>
                    <input
                      type="checkbox"
                      disabled={busy}
                      checked={selection.modelIds.includes(m.id)}
                      onChange={(e) =>
                        update({ modelIds: e.target.checked ? [...selection.modelIds, m.id] : selection.modelIds.filter((id) => id !== m.id) })
                      }
                    />
                    <span>
                      <strong>{modelLabel(m)}</strong>
                      <small className="mono">{idBreaks(m.id)}</small>
                    </span>
                  </label>
                ))
              )}
            </div>
          </div>
        )}
        {toConnect.length > 0 ? (
          <label className="field">
            {a.defaultModel}
            <select name="norvex-model" required disabled={locked} value={defaultModel?.id ?? ''} onChange={(e) => update({ modelId: e.target.value })}>
              {toConnect.map((m) => (
                <option key={m.id} value={m.id}>
                  {modelLabel(m)}
                </option>
              ))}
            </select>
          </label>
        ) : (
          !props.catalogError && (
            <p className="muted text-xs" role="status">
              {props.catalogLoading ? texts.common.loadingModels : derived.compatible.length > 0 ? a.selectOne : a.noModels}
            </p>
          )
        )}
        {toConnect.length > 0 && !derived.protocolToSend && <p className="notice notice-error !mb-0">{a.protocolConflict}</p>}
        {tooMany && <p className="notice notice-error !mb-0">{a.maxModels}</p>}
        <div className="row-actions justify-end">
          <button type="button" className="btn" onClick={props.onClose} disabled={busy}>
            {texts.common.cancel}
          </button>
          <button type="submit" className="btn btn-primary" disabled={submitDisabled}>
            {busy ? texts.common.saving : mode === 'switch' ? a.confirmSwitch : mode === 'reconnect' ? a.reconnect : a.confirmConnect}
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}

export function RestartDialog({
  entry,
  codexDefault,
  error,
  restarting,
  onRestart,
  onClose,
}: {
  entry: ApplicationEntry | null;
  codexDefault: boolean;
  error: string;
  restarting: boolean;
  onRestart: () => void;
  onClose: () => void;
}) {
  const texts = useTexts();
  const a = texts.apps;
  const codex = entry?.type === 'codex-desktop';
  return (
    <ModalDialog
      open={!!entry}
      onClose={onClose}
      busy={restarting}
      title={a.restartTitle(entry?.name || a.desktopApp)}
      description={codex ? (codexDefault ? a.restartCodex : a.restartCodexLaunch) : a.restartOther}
    >
      <ErrorNotice text={error} />
      <div className="row-actions justify-end">
        <button type="button" className="btn" onClick={onClose} disabled={restarting}>
          {a.later}
        </button>
        <button type="button" className="btn btn-primary" onClick={onRestart} disabled={restarting}>
          <RefreshCw aria-hidden="true" />
          {restarting ? a.restarting : a.restart}
        </button>
      </div>
    </ModalDialog>
  );
}

export function SetupGuide({
  entry,
  models,
  error,
  onOpenKeys,
  onClose,
}: {
  entry: ApplicationEntry | null;
  models: readonly CatalogModel[];
  error: string;
  onOpenKeys: () => void;
  onClose: () => void;
}) {
  const texts = useTexts();
  const a = texts.apps;
  const g = texts.guides;
  const type = entry?.type;
  const host = new URL(SERVICE_API_ORIGIN).host;
  const fits =
    type === 'antigravity-cli'
      ? models.filter((m) => /^(google\/)?gemini-/i.test(m.id) && m.protocols.includes('gemini'))
      : type === 'kimi-cli'
        ? models.filter((m) => m.protocols.includes('anthropic'))
        : [];
  const ids = fits.map((m) => m.id);
  const example = (lines: string) => <pre className="command-preview mono overflow-x-auto whitespace-pre">{lines}</pre>;
  return (
    <ModalDialog open={!!entry} onClose={onClose} title={a.guideTitle(entry?.name || a.application)} description={a.guideDescription}>
      <div className="grid gap-3 text-xs leading-relaxed">
        {type === 'kimi-cli' && (
          <>
            <p>{g.kimiIntro}</p>
            <ol className="list-decimal space-y-1 pl-5">
              <li>{g.kimiKey}</li>
              <li>{g.kimiConfig}</li>
            </ol>
            {example(
              [
                '[providers.norvex-manual]',
                'type = "anthropic"',
                `base_url = "${SERVICE_API_ORIGIN}"`,
                'api_key_env = "NORVEX_API_KEY"',
                '',
                '[models.norvex-manual]',
                'provider = "norvex-manual"',
                'model = "MODEL_ID"',
                'max_context_size = 32768',
              ].join('\n'),
            )}
            <p className="muted">{g.kimiCheck}</p>
          </>
        )}
        {type === 'antigravity-cli' && (
          <>
            <p>{g.geminiIntro}</p>
            <ol className="list-decimal space-y-1 pl-5">
              <li>{g.geminiKey}</li>
              <li>{g.geminiConfig(SERVICE_API_ORIGIN)}</li>
            </ol>
            {example(
              JSON.stringify(
                {
                  modelProvider: 'gemini',
                  customModelsConfig: { customModels: { norvex: { modelName: `gemini-api://${host}/models/MODEL_ID`, label: 'Norvex' } } },
                },
                null,
                2,
              ),
            )}
            <p className="muted">{g.geminiCheck}</p>
          </>
        )}
        {type === 'deepseek-harness' && (
          <>
            <ol className="list-decimal space-y-1 pl-5">
              <li>{g.harnessKey}</li>
              <li>{g.harnessConfig(SERVICE_API_ORIGIN)}</li>
              <li>{g.harnessCheck}</li>
            </ol>
            <p className="muted">{g.harnessResume}</p>
          </>
        )}
        {(type === 'kimi-cli' || type === 'antigravity-cli') && (
          <>
            <p>{ids.length > 0 ? a.guideModels(ids.slice(0, SHOWN_NAMES), ids.length > SHOWN_NAMES) : a.noGuideModels}</p>
            <a className="btn btn-quiet w-fit" href={GUIDE_DOCS[type]} target="_blank" rel="noreferrer">
              <ExternalLink aria-hidden="true" />
              {a.officialGuide}
            </a>
          </>
        )}
        <ErrorNotice text={error} />
        <div className="row-actions justify-end">
          <button type="button" className="btn" onClick={onClose}>
            {texts.common.close}
          </button>
          {isDesktopShell() ? (
            <button type="button" className="btn btn-primary" onClick={onOpenKeys}>
              <ExternalLink aria-hidden="true" />
              {a.openKeys}
            </button>
          ) : (
            <a className="btn btn-primary" href={`${SERVICE_SITE_ORIGIN}/account/keys`} target="_blank" rel="noreferrer">
              <ExternalLink aria-hidden="true" />
              {a.openKeys}
            </a>
          )}
        </div>
      </div>
    </ModalDialog>
  );
}

export function InstallDialog({
  entry,
  action,
  plan,
  result,
  planLoading,
  error,
  busy,
  onConfirm,
  onClose,
}: {
  entry: ApplicationEntry | null;
  action: InstallAction;
  plan: InstallPlan | null;
  result: InstallResult | null;
  planLoading: boolean;
  error: string;
  busy: boolean;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const texts = useTexts();
  const a = texts.apps;
  const ready = !!plan && plan.ready && plan.app_type === entry?.type && plan.action === action;
  return (
    <ModalDialog open={!!entry} onClose={onClose} busy={busy} title={a.installTitle(entry?.name || a.application)} description={a.installDescription}>
      <ErrorNotice text={error} />
      {planLoading ? (
        <div className="empty-state">
          <RefreshCw className="animate-spin" aria-hidden="true" />
          <p role="status">{a.checkingInstall}</p>
        </div>
      ) : (
        <div className="grid gap-3 text-xs">
          {plan && (
            <>
              <div className="command-preview">
                <span>{a.command}</span>
                <code>{plan.command}</code>
              </div>
              <p className="mono muted break-all">{a.installPath(plan.install_dir)}</p>
              {(plan.warnings ?? []).map((w) => (
                <p key={w} className="muted">
                  {w}
                </p>
              ))}
              {!plan.ready && <div className="notice notice-error">{plan.reason || a.blockedInstall}</div>}
            </>
          )}
          {result && (
            <div className={result.success ? 'notice' : 'notice notice-error'} role="status">
              <strong>{result.message}</strong>
              {result.version && <p>{a.verifiedVersion(result.version)}</p>}
              {result.path && (
                <>
                  <p>{a.launchPath}</p>
                  <code className="mono">{result.path}</code>
                  <p>{a.pathHelp}</p>
                </>
              )}
            </div>
          )}
          <p className="muted">{a.installWarning}</p>
          <div className="row-actions justify-end">
            <button type="button" className="btn" onClick={onClose} disabled={busy}>
              {result?.success ? a.done : texts.common.cancel}
            </button>
            {!result?.success && (
              <button type="button" className="btn btn-primary" onClick={onConfirm} disabled={busy || !ready}>
                <Download aria-hidden="true" />
                {busy ? a.installing : a.confirmInstall}
              </button>
            )}
          </div>
        </div>
      )}
    </ModalDialog>
  );
}

export function PairDialog({ link, onClose }: { link: string | null; onClose: () => void }) {
  const texts = useTexts();
  const a = texts.apps;
  return (
    <ModalDialog open={!!link} onClose={onClose} title={a.pairTitle} description={a.pairDescription}>
      <input
        readOnly
        className="mono"
        aria-label={a.pairLink}
        value={link ?? ''}
        onFocus={(e) => e.currentTarget.select()}
      />
    </ModalDialog>
  );
}
