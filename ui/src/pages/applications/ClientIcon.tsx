import { Monitor } from 'lucide-react';

const IMAGES: Record<string, string> = {
  cursor: '/cursor-desktop.png',
  'cursor-desktop': '/cursor-desktop.png',
  'opencode-desktop': '/opencode-desktop.png',
  opencode: '/opencode-cli.png',
  hermes: '/hermes-agent.png',
  openclaw: '/openclaw.svg',
  'kimi-cli': '/kimi-cli.svg',
  'antigravity-cli': '/antigravity-cli.svg',
  'deepseek-harness': '/deepseek-harness.png',
  workbuddy: '/workbuddy.png',
  'workbuddy-ai': '/workbuddy.png',
  'desktop-com.tencent.workbuddy.mac': '/workbuddy.png',
};

const SCALED = new Set(['claude-code', 'codex', 'opencode', 'opencode-desktop', 'kilo', 'hermes']);

// Our own simple monogram marks for the clients drawn inline.
function Monogram({ letter, fill, className }: { letter: string; fill: string; className: string }) {
  return (
    <svg viewBox="0 0 24 24" width={24} height={24} className={className} aria-hidden="true">
      <rect x="1" y="1" width="22" height="22" rx="6" fill={fill} />
      <text x="12" y="16.5" textAnchor="middle" fontSize="12" fontWeight="700" fill="#fff" fontFamily="sans-serif">
        {letter}
      </text>
    </svg>
  );
}

const MONOGRAMS: Record<string, [string, string]> = {
  'claude-code': ['C', '#D97757'],
  'claude-desktop': ['C', '#D97757'],
  codex: ['X', '#1f2937'],
  'codex-desktop': ['X', '#1f2937'],
  'desktop-com.openai.chat': ['X', '#1f2937'],
  'desktop-com.openai.codex': ['X', '#1f2937'],
  'gemini-cli': ['G', '#3186ff'],
  kilo: ['K', '#4b5563'],
  windsurf: ['W', '#0f766e'],
  trae: ['T', '#7c3aed'],
  antigravity: ['A', '#2563eb'],
};

export default function ClientIcon({ type, className = '' }: { type: string; className?: string }) {
  const extra = type === 'gemini-cli' ? 'scale-90' : SCALED.has(type) ? 'scale-[.82]' : '';
  const classes = [className, extra].filter(Boolean).join(' ');
  const image = IMAGES[type];
  if (image) {
    const own = type === 'kimi-cli' ? 'scale-[.82]' : type === 'antigravity-cli' ? 'scale-90 object-contain' : '';
    return <img src={image} alt="" width={24} height={24} className={[classes, own].filter(Boolean).join(' ')} />;
  }
  const mark = MONOGRAMS[type];
  if (mark) return <Monogram letter={mark[0]} fill={mark[1]} className={classes} />;
  if (type.startsWith('desktop-') || type === 'vscode') return <Monitor strokeWidth={1.5} className={classes} aria-hidden="true" />;
  return (
    <svg viewBox="0 0 24 24" width={24} height={24} className={classes} fill="none" stroke="currentColor" strokeWidth={1.5} aria-hidden="true">
      <rect x="3" y="4" width="18" height="13" rx="2" />
      <path d="M8 20h8M12 17v3" />
    </svg>
  );
}
