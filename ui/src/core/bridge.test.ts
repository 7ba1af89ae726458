import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  emitEvent,
  hasCore,
  invokeCommand,
  invokePendingCommand,
  listenEvent,
  notifyPendingCommand,
  subscribeEvent,
  type CoreEvent,
} from './bridge';
import type { HistoryItem } from './commands';
import { deferred, handlerCount, installFakeCore, removeFakeCore } from '../test/fakeCore';

afterEach(() => removeFakeCore());

describe('hasCore', () => {
  it('is false without the injected object and true with it', () => {
    expect(hasCore()).toBe(false);
    installFakeCore();
    expect(hasCore()).toBe(true);
  });
});

describe('invokeCommand', () => {
  it('passes the name and an empty argument object by default, and resolves with the result', async () => {
    const core = installFakeCore(async () => 'linux');
    await expect(invokeCommand('get_platform')).resolves.toBe('linux');
    expect(core.invoke).toHaveBeenCalledWith('get_platform', {});
  });

  it('rejects with the error string of the core', async () => {
    installFakeCore(async (command) => Promise.reject(`Command ${command} not found`));
    await expect(invokeCommand('open_url', { url: 'https://example.org' })).rejects.toBe('Command open_url not found');
  });

  it('reduces a non-string rejection to its text', async () => {
    installFakeCore(async () => Promise.reject(new Error('broken pipe')));
    await expect(invokeCommand('quit_app')).rejects.toBe('broken pipe');
  });

  it('rejects with a string without the core', async () => {
    await expect(invokeCommand('quit_app')).rejects.toBeTypeOf('string');
  });

  it('takes only the names and arguments of the command map (checked by the type check)', async () => {
    const core = installFakeCore(async () => []);
    // @ts-expect-error: a name the core does not offer
    await invokeCommand('get_settings');
    // @ts-expect-error: a pending command goes through its own helper
    await invokeCommand('plugin:resources|close', { rid: 1 });
    // @ts-expect-error: a required argument is missing
    await invokeCommand('write_clipboard');
    // @ts-expect-error: an argument of the wrong type
    await invokeCommand('delete_history_item', { id: '3' });
    const rows: HistoryItem[] = await invokeCommand('list_history'); // all-optional arguments may be left out
    expect(rows).toEqual([]);
    expect(core.invoke.mock.calls.map(([name]) => name)).toEqual([
      'get_settings',
      'plugin:resources|close',
      'write_clipboard',
      'delete_history_item',
      'list_history',
    ]);
  });
});

describe('commands the core does not offer yet', () => {
  it('invokePendingCommand rejects with the core\'s refusal like any command', async () => {
    const core = installFakeCore(async (command) => Promise.reject(`Command ${command} not found`));
    await expect(invokePendingCommand('plugin:resources|close', { rid: 7 })).rejects.toBe('Command plugin:resources|close not found');
    expect(core.invoke).toHaveBeenCalledWith('plugin:resources|close', { rid: 7 });
  });

  it('notifyPendingCommand sends and drops the refusal', async () => {
    const refused = vi.fn();
    const core = installFakeCore(async (command) => {
      refused(command);
      throw `Command ${command} not found`;
    });
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      expect(notifyPendingCommand('plugin:resources|close', { rid: 7 })).toBeUndefined();
      await vi.waitFor(() => expect(refused).toHaveBeenCalledWith('plugin:resources|close'));
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
    expect(core.invoke).toHaveBeenCalledExactlyOnceWith('plugin:resources|close', { rid: 7 });
  });
});

describe('listenEvent', () => {
  it('hands the handler the event name and payload until unlistened', async () => {
    const core = installFakeCore();
    const seen: CoreEvent[] = [];
    const unlisten = await listenEvent('history-updated', (e) => seen.push(e));
    core.deliver('history-updated', { n: 1 });
    unlisten();
    core.deliver('history-updated', { n: 2 });
    expect(seen).toEqual([{ event: 'history-updated', payload: { n: 1 } }]);
    expect(handlerCount(core, 'history-updated')).toBe(0);
  });

  it('resolves only once the core has registered the handler', async () => {
    const core = installFakeCore();
    const gate = deferred();
    core.holdRegistration = gate.promise;
    let resolved = false;
    const pending = listenEvent('x', () => {}).then((un) => {
      resolved = true;
      return un;
    });
    await Promise.resolve();
    expect(resolved).toBe(false);
    gate.resolve();
    (await pending)();
    expect(resolved).toBe(true);
  });

  it('rejects with the error string when the core cannot register', async () => {
    const core = installFakeCore();
    core.listen = () => Promise.reject('not allowed by ACL');
    await expect(listenEvent('x', () => {})).rejects.toBe('not allowed by ACL');
  });

  it('without the core resolves to a harmless unlisten', async () => {
    const unlisten = await listenEvent('x', () => {});
    expect(() => unlisten()).not.toThrow();
  });
});

describe('subscribeEvent (unlisten before registration lands)', () => {
  it('removes the handler once the late registration lands and never calls it', async () => {
    const core = installFakeCore();
    const gate = deferred();
    core.holdRegistration = gate.promise;
    const handler = vi.fn();
    const stop = subscribeEvent('theme-changed', handler);
    stop(); // e.g. StrictMode's first unmount, before the core answered
    gate.resolve();
    await vi.waitFor(() => expect(core.handlers.has('theme-changed')).toBe(true));
    await Promise.resolve();
    expect(handlerCount(core, 'theme-changed')).toBe(0);
    core.deliver('theme-changed', { colorTheme: 'x' });
    expect(handler).not.toHaveBeenCalled();
  });

  it('mount, unmount, mount leaves exactly one live handler', async () => {
    const core = installFakeCore();
    const gate = deferred();
    core.holdRegistration = gate.promise;
    const handler = vi.fn();
    subscribeEvent('e', handler)(); // first mount, cleaned up at once
    const stop = subscribeEvent('e', handler); // second mount
    gate.resolve();
    await vi.waitFor(() => expect(handlerCount(core, 'e')).toBe(1));
    await new Promise((r) => setTimeout(r, 0));
    expect(handlerCount(core, 'e')).toBe(1);
    core.deliver('e', 7);
    expect(handler).toHaveBeenCalledTimes(1);
    stop();
    expect(handlerCount(core, 'e')).toBe(0);
  });

  it('drops an event the core still delivers after unlisten', async () => {
    const core = installFakeCore();
    let coreHandler: (payload: unknown) => void = () => {};
    core.listen = async (_event, handler) => {
      coreHandler = handler;
      return () => {}; // the core forgets the handler only later
    };
    const handler = vi.fn();
    const unlisten = await listenEvent('x', handler);
    coreHandler(1);
    unlisten();
    coreHandler(2);
    expect(handler).toHaveBeenCalledExactlyOnceWith({ event: 'x', payload: 1 });
  });

  it('an unlisten called twice unregisters once', async () => {
    const core = installFakeCore();
    const coreUnlisten = vi.fn();
    core.listen = async () => coreUnlisten;
    const unlisten = await listenEvent('x', () => {});
    unlisten();
    unlisten();
    expect(coreUnlisten).toHaveBeenCalledTimes(1);
  });
});

describe('emitEvent', () => {
  it('sends the event to every listener, the sender included', async () => {
    installFakeCore();
    const seen: unknown[] = [];
    const unlisten = await listenEvent('language-changed', (e) => seen.push(e.payload));
    await emitEvent('language-changed', { locale: 'de' });
    expect(seen).toEqual([{ locale: 'de' }]);
    unlisten();
  });

  it('rejects with the error string of the core', async () => {
    const core = installFakeCore();
    core.emit = () => Promise.reject('emit refused');
    await expect(emitEvent('x')).rejects.toBe('emit refused');
  });

  it('does nothing without the core', async () => {
    await expect(emitEvent('x', 1)).resolves.toBeUndefined();
  });
});
