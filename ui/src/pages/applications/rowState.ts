import type { ApplicationUpdate, ClientIntegrationState } from '../../lib/api';
import type { ApplicationEntry } from '../../lib/applicationCatalog';
import type { Texts } from '../../i18n';

export interface InstallationRecord {
  id: string;
  client_type: string;
  is_installed: boolean;
  version: string | null;
}

export interface ConnectionRow {
  id: string;
  configured: boolean;
  model: string | null;
  integration?: ClientIntegrationState;
}

export interface RowInput {
  entry: ApplicationEntry;
  record?: InstallationRecord;
  row?: ConnectionRow;
  error?: string;
  busy: boolean;
  desktop: boolean;
  displayOwner: string | null;
}

export interface RowState {
  installed: boolean;
  needsUpdate: boolean;
  connected: boolean;
  integration?: ClientIntegrationState;
  action: 'switch' | 'reconnect' | 'connect';
  block: string | null;
  status: string | null;
  version: string;
}

export function rowState(input: RowInput, texts: Texts): RowState {
  const { entry, record, error, busy, desktop, displayOwner } = input;
  const a = texts.apps;
  const row = input.row?.integration && record && input.row.id === record.id ? input.row : undefined;
  const integration = row?.integration;
  const installed = record?.is_installed === true;
  const supported = entry.supports(record?.version ?? null);
  const needsUpdate = installed && !supported;
  const connected = installed && supported && !error && !!integration?.managed && !!integration.enabled;

  let status: string | null = null;
  if (displayOwner) {
    if (error) status = a.unknown;
    else if (connected && entry.type === 'codex-desktop') status = a.defaultSet;
    else if (connected && (entry.type === 'workbuddy' || entry.type === 'workbuddy-ai')) status = a.modelAdded;
    else if (connected) status = a.configuredStatus;
    else if (entry.type === 'codex-desktop' && integration?.can_reconnect && integration.managed && integration.codex_default_managed)
      status = a.defaultChanged;
    else if (entry.type === 'codex-desktop' && integration?.can_reconnect && integration.managed && integration.can_disable)
      status = a.launchOnly;
    else if (integration || (record && !record.is_installed)) status = a.notConnected;
    else status = a.review;
  }

  const action = connected ? 'switch' : integration?.managed || row?.configured ? 'reconnect' : 'connect';

  let block: string | null = null;
  if (busy) block = a.busy;
  else if (!desktop) block = a.desktopOnly;
  else if (error) block = error;
  else if (!record) block = a.detectingLocal;
  else if (!installed) block = a.installFirst;
  else if (needsUpdate) block = a.updateFirst(texts.applicationDetails[entry.type as keyof Texts['applicationDetails']]?.[1] ?? '');
  else if (!integration) block = a.reading;
  else if (integration.managed && !connected && !integration.can_reconnect) block = integration.summary;

  let version: string;
  if (error) version = a.notDetected;
  else if (record && installed) version = record.version ?? a.unknownInstalled;
  else if (record) version = a.notInstalled;
  else version = desktop ? a.localVersion : a.notDetected;

  return { installed, needsUpdate, connected, integration, action, block, status, version };
}

export interface UpdateCell {
  text: string;
  tone: 'warning' | 'error' | 'muted';
  title?: string;
}

export function updateCell(
  type: string,
  installedVersion: string | null | undefined,
  result: ApplicationUpdate | undefined,
  checking: boolean,
  checkFailed: boolean,
  texts: Texts,
): UpdateCell {
  const a = texts.apps;
  if (type === 'deepseek-harness') return { text: a.updateInApp, tone: 'muted' };
  if (checking) return { text: a.checking, tone: 'muted' };
  if (checkFailed) return { text: a.updateFailed, tone: 'error' };
  if (!result) return { text: a.notChecked, tone: 'muted' };
  if ((result.current_version ?? null) !== (installedVersion ?? null)) return { text: a.versionChanged, tone: 'muted' };
  const title = result.message ?? undefined;
  switch (result.status) {
    case 'update_available':
      return { text: a.newVersion(result.latest_version), tone: 'warning', title };
    case 'up_to_date':
      return { text: a.latest, tone: 'muted', title };
    case 'failed':
      return { text: a.updateFailed, tone: 'error', title };
    case 'unsupported':
      return { text: a.updateUnsupported, tone: 'muted', title };
    default:
      return { text: a.versionUnknown, tone: 'muted', title };
  }
}
