import { vi } from 'vitest';
import type { CoreBridge } from '../core/bridge';

type Handler = (payload: unknown) => void;

/** A stand-in for the object the core injects, with the registered handlers visible to tests. */
export interface FakeCore extends CoreBridge {
  invoke: ReturnType<typeof vi.fn<CoreBridge['invoke']>>;
  handlers: Map<string, Set<Handler>>;
  /** Delivers an event from the core to every registered handler of `event`. */
  deliver(event: string, payload?: unknown): void;
  /** When set, listen() waits for this before it registers (to test registration races). */
  holdRegistration: Promise<void> | null;
}

export function installFakeCore(invoke: CoreBridge['invoke'] = async () => null): FakeCore {
  const handlers = new Map<string, Set<Handler>>();
  const fake: FakeCore = {
    handlers,
    holdRegistration: null,
    invoke: vi.fn(invoke),
    async listen(event, handler) {
      if (fake.holdRegistration) await fake.holdRegistration;
      const set = handlers.get(event) ?? new Set<Handler>();
      handlers.set(event, set);
      const entry: Handler = (payload) => handler(payload);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
    async emit(event, payload) {
      fake.deliver(event, payload);
    },
    deliver(event, payload) {
      for (const h of [...(handlers.get(event) ?? [])]) h(payload);
    },
  };
  window.__PARVELIN__ = fake;
  return fake;
}

export function removeFakeCore(): void {
  delete window.__PARVELIN__;
}

export function handlerCount(fake: FakeCore, event: string): number {
  return fake.handlers.get(event)?.size ?? 0;
}

/** A promise with its resolve function, to release held work from a test. */
export function deferred(): { promise: Promise<void>; resolve: () => void } {
  let resolve = () => {};
  const promise = new Promise<void>((r) => {
    resolve = r;
  });
  return { promise, resolve };
}
