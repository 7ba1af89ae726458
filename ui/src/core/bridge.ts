// The interface's only way to the core. The core injects `window.__PARVELIN__` at
// document start in each of its windows; a page opened anywhere else runs without it.
import type { CommandArgs, CommandName, CommandResult, PendingCommandName } from './commands';

/** The object the core injects into every page. */
export interface CoreBridge {
  /** Calls a command; rejects with the command's error text. */
  invoke(command: string, args?: object): Promise<unknown>;
  /** Registers a handler for an event; resolves to its unlisten function once registered. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  /** Sends an event to every window, the sender's included. */
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __PARVELIN__?: CoreBridge;
  }
}

/** What a listener receives: the event's name and its JSON payload. */
export interface CoreEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: CoreEvent<T>) => void;
export type Unlisten = () => void;

const NO_CORE = 'the Tolmar Parvelin core is not available';

function core(): CoreBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__PARVELIN__;
}

/** Whether the page runs inside a window of the program. */
export function hasCore(): boolean {
  return core() !== undefined;
}

/** The text of a rejection: the core rejects with a string; anything else is reduced to one. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

async function call<T>(name: string, args: object = {}): Promise<T> {
  const bridge = core();
  if (!bridge) throw NO_CORE;
  try {
    return (await bridge.invoke(name, args)) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

/** Calls the core command `name`; resolves with its JSON result, rejects with its error text. */
export function invokeCommand<K extends CommandName>(name: K, ...args: CommandArgs<K>): Promise<CommandResult<K>> {
  return call(name, args[0]);
}

/**
 * Calls a command the core does not offer yet (see PendingCommands). Until it does, this rejects
 * like any failed command ("Command … not found"), and the caller must expect that.
 */
export function invokePendingCommand<K extends PendingCommandName>(
  name: K,
  ...args: CommandArgs<K>
): Promise<CommandResult<K>> {
  return call(name, args[0]);
}

/**
 * Sends a notice whose answer nobody needs through a command the core does not offer yet (see
 * PendingCommands); its failure, certain until the core has the command, is dropped.
 */
export function notifyPendingCommand<K extends PendingCommandName>(name: K, ...args: CommandArgs<K>): void {
  call(name, args[0]).catch(() => {});
}

interface Subscription {
  /** Settles when the core has registered the handler (rejects with the error text if it could not). */
  registered: Promise<void>;
  /** Removes the handler now, or as soon as its registration lands. Idempotent. */
  stop: Unlisten;
}

function subscribe<T>(name: string, handler: EventHandler<T>): Subscription {
  const bridge = core();
  if (!bridge) return { registered: Promise.resolve(), stop: () => {} };
  let stopped = false;
  let coreUnlisten: Unlisten | undefined;
  const release = () => {
    const un = coreUnlisten;
    coreUnlisten = undefined;
    try {
      un?.();
    } catch (reason) {
      console.error(`unlisten ${name} failed: ${errorText(reason)}`);
    }
  };
  // Events that arrive after stop() but before the core forgets the handler are dropped here.
  const registered = bridge
    .listen(name, (payload) => {
      if (!stopped) handler({ event: name, payload: payload as T });
    })
    .then(
      (un) => {
        coreUnlisten = un;
        if (stopped) release();
      },
      (reason: unknown) => {
        throw errorText(reason);
      },
    );
  return {
    registered,
    stop: () => {
      if (stopped) return;
      stopped = true;
      release();
    },
  };
}

/**
 * Registers `handler` for the event `name`; resolves to the unlisten function once the core has
 * registered it. Without the core it resolves at once to a no-op.
 */
export async function listenEvent<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  const { registered, stop } = subscribe(name, handler);
  await registered;
  return stop;
}

/**
 * Like listenEvent, but hands back the unlisten function at once. Calling it before the
 * registration has landed drops the handler immediately and unregisters it when it lands, so a
 * fast unmount (or React StrictMode's mount-unmount-mount) leaves no duplicate handler behind.
 */
export function subscribeEvent<T = unknown>(name: string, handler: EventHandler<T>): Unlisten {
  const { registered, stop } = subscribe(name, handler);
  registered.catch((reason: unknown) => console.error(`listen ${name} failed: ${errorText(reason)}`));
  return stop;
}

/** Sends `name` with a JSON payload to the listeners of every window, the sender's own included. */
export async function emitEvent(name: string, payload?: unknown): Promise<void> {
  const bridge = core();
  if (!bridge) return;
  try {
    await bridge.emit(name, payload);
  } catch (reason) {
    throw errorText(reason);
  }
}
