// The command wrappers: every screen reaches the native side through these.
import { invoke } from './bridge';

export interface Client {
  id: string;
  client_type: string;
  is_installed: boolean;
  version: string | null;
  last_check: number | null;
  created_at: number;
}

export interface ClientIntegrationState {
  managed: boolean;
  enabled: boolean;
  can_disable: boolean;
  can_reconnect?: boolean;
  summary: string;
  [key: string]: unknown;
}

export interface ClientConnection {
  configured: boolean;
  model_name: string | null;
  [key: string]: unknown;
}

export interface DesktopUser {
  id: string;
  username: string;
  displayName: string;
  email: string;
}

export interface DesktopAccount {
  user: DesktopUser;
  balanceUsd: number;
  usedUsd: number;
  requestCount: number;
  quotaPerUnit?: number;
  catalogOwner: string;
}

export interface CatalogModel {
  id: string;
  name: string;
  protocols: string[];
}

export interface DesktopModels {
  models?: CatalogModel[];
  version?: string;
  notModified?: boolean;
}

export interface UsageItem {
  id: string;
  createdAt: number;
  model: string;
  source: string;
  amountUsd: number;
  inputTokens: number;
  outputTokens: number;
}

export interface DesktopUsage {
  items: UsageItem[];
  total: number;
  page: number;
  pageSize: number;
}

export interface LoginStart {
  verificationUri: string;
  userCode: string;
  expiresIn: number;
  interval: number;
}

export interface LoginPoll {
  status: string;
}

export interface SwitchResult {
  success: boolean;
  failed_clients: string[];
  message: string;
}

export interface InstallPlan {
  app_type: string;
  action: string;
  command: string;
  install_dir: string;
  warnings: string[];
  ready: boolean;
  reason?: string | null;
  [key: string]: unknown;
}

export interface InstallResult {
  success: boolean;
  message: string;
  version?: string | null;
  path?: string | null;
  [key: string]: unknown;
}

export interface ApplicationUpdate {
  app_type: string;
  current_version: string | null;
  latest_version: string | null;
  status: string;
  message?: string | null;
  can_install?: boolean;
  [key: string]: unknown;
}

export type WebsitePage = 'console' | 'billing' | 'models' | 'keys';
export type InstallAction = 'install' | 'update';

export const clientApi = {
  list: () => invoke<Client[]>('list_clients'),
  detectOne: (clientType: string) => invoke<Client>('detect_client', { clientType }),
  detectBundles: () => invoke<Client[]>('detect_client_bundles'),
};

export const applicationApi = {
  restartClaude: () => invoke<null>('restart_claude_desktop'),
  restartCodex: () => invoke<null>('restart_codex_desktop'),
  pairOpenCode: () => invoke<string>('pair_opencode_desktop'),
  launchAntigravity: (owner: string) => invoke<null>('launch_antigravity_cli', { owner }),
  integrationState: (clientId: string, displayOwner: string) =>
    invoke<ClientIntegrationState>('get_client_integration_state', { clientId, displayOwner }),
  checkUpdates: () => invoke<ApplicationUpdate[]>('check_application_updates'),
  inspect: (clientId: string) => invoke<ClientConnection>('inspect_client_connection', { clientId }),
  configPaths: (clientId: string) => invoke<string[]>('get_client_config_paths', { clientId }),
  installPlan: (appType: string, action: InstallAction) =>
    invoke<InstallPlan>('get_application_install_plan', { appType, action }),
  install: (appType: string, action: InstallAction) =>
    invoke<InstallResult>('run_application_install', { appType, action, confirmed: true }),
};

export const desktopApi = {
  startLogin: (mode = 'google') => invoke<LoginStart>('desktop_login_start', { mode }),
  pollLogin: () => invoke<LoginPoll>('desktop_login_poll'),
  cancelLogin: () => invoke<null>('desktop_login_cancel'),
  password: (username: string, password: string) =>
    invoke<LoginPoll>('desktop_login_password', { username, password }),
  register: (email: string, password: string, code: string) =>
    invoke<null>('desktop_register', { email, password, code }),
  sendVerification: (email: string) => invoke<null>('desktop_register_verification', { email }),
  twoFactor: (code: string) => invoke<LoginPoll>('desktop_login_two_factor', { code }),
  account: () => invoke<DesktopAccount>('desktop_account'),
  localOwner: () => invoke<string | null>('desktop_local_owner'),
  openWebsite: (page: WebsitePage) => invoke<null>('desktop_open_website', { page }),
  publicModelCatalog: () => invoke<unknown>('desktop_public_model_catalog'),
  models: (owner: string, version?: string) => invoke<DesktopModels>('desktop_models', { owner, version }),
  usage: (page: number, pageSize: number, owner?: string) =>
    invoke<DesktopUsage>('desktop_usage', { page, pageSize, owner }),
  logout: () => invoke<null>('desktop_logout'),
  connect: (
    clientId: string,
    modelId: string,
    protocol: string,
    modelIds: string[],
    confirmedReconnect: boolean,
    owner: string,
    setCodexDefault = false,
    openCodeDesktop?: boolean,
  ) =>
    invoke<SwitchResult>('desktop_connect', {
      clientId,
      modelId,
      protocol,
      modelIds,
      confirmedReconnect,
      owner,
      setCodexDefault,
      openCodeDesktop,
    }),
};
