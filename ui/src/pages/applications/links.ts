// Outside addresses the Applications page links to.
export const SERVICE_SITE_ORIGIN = 'https://norvex.ai';
export const SERVICE_API_ORIGIN = 'https://api.norvex.dev';

export const VENDOR_LINKS: Record<string, string> = {
  'kimi-cli': 'https://github.com/MoonshotAI/kimi-cli',
  'antigravity-cli': 'https://antigravity.google/download',
  kilo: 'https://kilo.ai/docs',
  hermes: 'https://github.com/NousResearch/hermes-agent',
  openclaw: 'https://github.com/openclaw/openclaw',
  'deepseek-harness': 'https://www.deepseek.com',
  'claude-desktop': 'https://claude.ai/download',
  'codex-desktop': 'https://openai.com/codex',
  'opencode-desktop': 'https://opencode.ai/download',
  workbuddy: 'https://workbuddy.tencent.com',
  'workbuddy-ai': 'https://workbuddy.ai',
};

export const GUIDE_DOCS: Record<string, string> = {
  'kimi-cli': 'https://github.com/MoonshotAI/kimi-cli#configuration',
  'antigravity-cli': 'https://antigravity.google/docs',
};
