// The only road to the native side: the bridge object the desktop shell places on the page.

export interface BridgeChannel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
}

export interface NorvexBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  Channel: new () => BridgeChannel;
}

declare global {
  interface Window {
    __NORVEX_BRIDGE__?: NorvexBridge;
  }
}

export const BRIDGE_MISSING = 'Norvex desktop bridge is not available';

function bridge(): NorvexBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__NORVEX_BRIDGE__;
}

// Asked on every call: the page may be shown in a plain browser, where the object never appears.
export function isDesktopShell(): boolean {
  return bridge() != null;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const target = bridge();
  if (!target) return Promise.reject(new Error(BRIDGE_MISSING));
  const sent: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) sent[key] = value;
  }
  return target.invoke(cmd, sent) as Promise<T>;
}

// A message channel for one call; pass it as an argument value.
export function createChannel<T>(onMessage: (message: T) => void): BridgeChannel<T> {
  const target = bridge();
  if (!target) throw new Error(BRIDGE_MISSING);
  const channel = new target.Channel() as BridgeChannel<T>;
  channel.onmessage = onMessage;
  return channel;
}

// The application's version, as the shell reports it.
export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}
