// A stand-in for the shell's bridge: records calls, answers scripted results,
// rejects with codes and can hold replies until a test releases them.
import type { BridgeChannel, NorvexBridge } from '../lib/bridge';

type Answer = { ok: unknown } | { err: unknown } | ((args: Record<string, unknown>) => unknown);

export interface Held {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

export class FakeBridge implements NorvexBridge {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  held: Held[] = [];
  private answers = new Map<string, Answer[]>();
  private holding = new Set<string>();
  private nextChannel = 1;

  Channel = (() => {
    const bridge = this;
    return class implements BridgeChannel {
      readonly id = bridge.nextChannel++;
      onmessage: (message: unknown) => void = () => {};
    };
  })();

  // Queue answers for a command; the last one repeats.
  on(cmd: string, ...answers: Answer[]) {
    this.answers.set(cmd, answers);
    return this;
  }
  ok(cmd: string, value: unknown) {
    return this.on(cmd, { ok: value });
  }
  fail(cmd: string, reason: unknown) {
    return this.on(cmd, { err: reason });
  }
  hold(cmd: string) {
    this.holding.add(cmd);
    return this;
  }
  release(cmd: string) {
    this.holding.delete(cmd);
    return this;
  }
  callsOf(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (this.holding.has(cmd)) {
      return new Promise((resolve, reject) => this.held.push({ cmd, args, resolve, reject }));
    }
    return this.answer(cmd, args);
  }

  answer(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const queue = this.answers.get(cmd);
    if (!queue || queue.length === 0) return Promise.reject(`Command ${cmd} not found`);
    const next = queue.length > 1 ? queue.shift()! : queue[0];
    if (typeof next === 'function') {
      try {
        return Promise.resolve(next(args));
      } catch (e) {
        return Promise.reject(e);
      }
    }
    return 'ok' in next ? Promise.resolve(next.ok) : Promise.reject(next.err);
  }

  // Settles the oldest held call of a command with its scripted answer (or the given one).
  async flush(cmd: string, answer?: Answer) {
    const index = this.held.findIndex((h) => h.cmd === cmd);
    if (index < 0) throw new Error(`no held call of ${cmd}`);
    const [call] = this.held.splice(index, 1);
    if (answer) this.on(cmd, answer);
    this.answer(call.cmd, call.args).then(call.resolve, call.reject);
  }
}

export function installBridge(): FakeBridge {
  const bridge = new FakeBridge();
  window.__NORVEX_BRIDGE__ = bridge;
  return bridge;
}

export function removeBridge() {
  delete window.__NORVEX_BRIDGE__;
}
