import type { CatalogModel } from '../../lib/api';
import type { ApplicationEntry, Protocol } from '../../lib/applicationCatalog';

export const MAX_MODELS = 100;
const PROTOCOLS: readonly Protocol[] = ['openai', 'anthropic', 'gemini'];

export const MODEL_PATTERNS: Record<string, RegExp> = {
  'claude-code': /^(anthropic\/)?claude-/i,
  'claude-desktop': /^(anthropic\/)?claude-/i,
  codex: /^(openai\/)?(?:gpt-|chatgpt-|o\d+(?:-|$)|codex(?:-|$))/i,
  'codex-desktop': /^(openai\/)?(?:gpt-|chatgpt-|o\d+(?:-|$)|codex(?:-|$))/i,
  'gemini-cli': /^(google\/)?gemini-/i,
  'antigravity-cli': /^(google\/)?gemini-/i,
  'deepseek-harness': /^(?:deepseek\/)?deepseek-/i,
  'kimi-cli': /^(?:moonshot(?:ai|-ai)?\/)?(?:kimi|moonshot)(?:-|$)/i,
  workbuddy: /^(tencent\/)?(?:hunyuan|hy[34])(?:-|$)/i,
  'workbuddy-ai': /^(tencent\/)?(?:hunyuan|hy[34])(?:-|$)/i,
};

export type Scope = 'matched' | 'all' | 'custom';

export interface Selection {
  modelId: string;
  protocol: string;
  scope: Scope;
  modelIds: string[];
}

export interface Derived {
  compatible: CatalogModel[];
  available: Protocol[];
  selection: Selection;
  protocol: string;
  protocolModels: CatalogModel[];
  matched: CatalogModel[];
  scope: Scope;
  toConnect: CatalogModel[];
  protocolToSend: string;
  defaultModel: CatalogModel | undefined;
}

const matches = (type: string, id: string) => MODEL_PATTERNS[type]?.test(id) ?? false;

function shared(entry: ApplicationEntry, model: CatalogModel): Protocol[] {
  return entry.protocols.filter((p) => PROTOCOLS.includes(p) && model.protocols.includes(p));
}

export function deriveModels(
  entry: ApplicationEntry,
  models: readonly CatalogModel[],
  currentModel: string | null | undefined,
  draft: Selection | null,
): Derived {
  const compatible = models.filter(
    (m) => shared(entry, m).length > 0 && (entry.type !== 'antigravity-cli' || /^[A-Za-z0-9_.:-]+$/.test(m.id)),
  );
  const available = entry.protocols.filter((p) => compatible.some((m) => m.protocols.includes(p)));
  const candidate =
    compatible.find((m) => m.id === currentModel) ?? compatible.find((m) => matches(entry.type, m.id)) ?? compatible[0];
  const selection: Selection =
    draft ??
    (candidate
      ? {
          modelId: candidate.id,
          protocol: shared(entry, candidate)[0],
          scope: matches(entry.type, candidate.id) ? 'matched' : 'all',
          modelIds: [candidate.id],
        }
      : { modelId: '', protocol: '', scope: 'matched', modelIds: [] });
  const protocol = available.includes(selection.protocol as Protocol) ? selection.protocol : (available[0] ?? '');
  const protocolModels = compatible.filter((m) => m.protocols.includes(protocol));
  const matched = MODEL_PATTERNS[entry.type] ? protocolModels.filter((m) => matches(entry.type, m.id)) : [];
  const scope: Scope = selection.scope === 'matched' && matched.length === 0 ? 'all' : selection.scope;
  const toConnect =
    scope === 'matched' ? matched : scope === 'all' ? protocolModels : compatible.filter((m) => selection.modelIds.includes(m.id));
  let protocolToSend = protocol;
  if (scope === 'custom' && toConnect.some((m) => !m.protocols.includes(protocol))) {
    protocolToSend = available.find((p) => toConnect.every((m) => m.protocols.includes(p))) ?? '';
  }
  const defaultModel = toConnect.find((m) => m.id === selection.modelId) ?? toConnect[0];
  return { compatible, available, selection, protocol, protocolModels, matched, scope, toConnect, protocolToSend, defaultModel };
}

export function modelLabel(model: CatalogModel): string {
  return model.name.trim() || model.id;
}
