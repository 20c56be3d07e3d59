// The clients the interface knows, in list order.

export type Protocol = 'anthropic' | 'openai' | 'gemini';
export type ApplicationKind = 'desktop' | 'cli' | 'agent';

export interface ApplicationEntry {
  type: string;
  name: string;
  command: string | null;
  protocols: Protocol[];
  kind: ApplicationKind;
  detectedBy: 'detect_client' | 'detect_client_bundles';
  managedInstall: boolean;
  supports: (version: string | null) => boolean;
}

const any = () => true;
const major2 = (v: string | null) => v !== null && v.startsWith('2.');

function entry(
  type: string,
  name: string,
  command: string | null,
  protocols: Protocol[],
  options: Partial<Pick<ApplicationEntry, 'kind' | 'detectedBy' | 'managedInstall' | 'supports'>> = {},
): ApplicationEntry {
  return {
    type,
    name,
    command,
    protocols,
    kind: options.kind ?? (command ? 'cli' : 'desktop'),
    detectedBy: options.detectedBy ?? 'detect_client',
    managedInstall: options.managedInstall ?? false,
    supports: options.supports ?? any,
  };
}

export const applicationCatalog: readonly ApplicationEntry[] = [
  entry('claude-code', 'Claude Code', 'claude', ['anthropic'], { managedInstall: true }),
  entry('codex', 'Codex CLI', 'codex', ['openai'], { managedInstall: true }),
  entry('gemini-cli', 'Gemini CLI', 'gemini', ['gemini'], { managedInstall: true }),
  entry('kimi-cli', 'Kimi CLI', 'kimi', ['anthropic'], { supports: major2 }),
  entry('antigravity-cli', 'Antigravity CLI', 'agy', ['gemini'], {
    supports: (v) => v !== null && /^1\.5\.[0-9]+$/.test(v) && Number(v.slice(4)) >= 15,
  }),
  entry('opencode', 'OpenCode', 'opencode', ['openai', 'anthropic', 'gemini'], { managedInstall: true, supports: major2 }),
  entry('kilo', 'Kilo CLI', 'kilo', ['openai']),
  entry('hermes', 'Hermes', 'hermes', ['openai'], { kind: 'agent' }),
  entry('openclaw', 'OpenClaw', 'openclaw', ['openai'], { kind: 'agent' }),
  entry('deepseek-harness', 'DeepSeek Harness', 'dsh', ['anthropic'], {
    kind: 'agent',
    supports: (v) => v === '0.2.3-alpha.2',
  }),
  entry('claude-desktop', 'Claude Desktop', null, ['anthropic']),
  entry('codex-desktop', 'Codex Desktop', null, ['openai'], { detectedBy: 'detect_client_bundles' }),
  entry('opencode-desktop', 'OpenCode Desktop', null, ['openai', 'anthropic', 'gemini'], {
    detectedBy: 'detect_client_bundles',
    supports: major2,
  }),
  entry('workbuddy', 'WorkBuddy', null, ['openai'], { detectedBy: 'detect_client_bundles' }),
  entry('workbuddy-ai', 'WorkBuddy AI', null, ['openai']),
];

export function findApplication(type: string | null | undefined): ApplicationEntry | undefined {
  return type ? applicationCatalog.find((e) => e.type === type) : undefined;
}
