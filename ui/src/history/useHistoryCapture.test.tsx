import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore, removeFakeCore, type FakeCore } from '../test/fakeCore';
import { WithI18n, englishStatus } from '../test/i18nForTests';
import { defaultSettings, type AppSettings } from '../settings/settings';
import type { ClipboardSnapshot, HistoryItem } from './types';
import { useHistoryCapture, type HistoryCaptureOptions } from './useHistoryCapture';

const APP = { name: 'Fixture Editor', id: 'fixture-editor', path: '/usr/bin/fixture-editor' };

function row(id: number, text: string, extra: Partial<HistoryItem> = {}): HistoryItem {
  return { id, text, createdAt: '2026-03-05T14:07:00.123456789+00:00', sensitive: false, source: 'user', kind: 'text', thumb: null, width: null, height: null, ...extra };
}

/** A fake core with a clipboard and a history table that applies no rules of its own. */
function fakeClipboardCore() {
  // Each clipboard value put in place is a change with its own marker, as the core counts owners.
  const markers = new WeakMap<object, number>();
  let nextMarker = 1;
  const markerOf = (value: object) => {
    if (!markers.has(value)) markers.set(value, nextMarker++);
    return markers.get(value)!;
  };
  const state = {
    clipboard: { text: '', sourceApp: APP as ClipboardSnapshot['sourceApp'] } as ClipboardSnapshot | Error,
    rows: [] as HistoryItem[],
    saveError: null as string | null,
    coreReason: null as string | null,
    image: false,
  };
  const core: FakeCore = installFakeCore(async (command, args) => {
    const a = (args ?? {}) as Record<string, unknown>;
    switch (command) {
      case 'read_clipboard_snapshot': {
        if (state.clipboard instanceof Error) throw state.clipboard.message;
        if (a.since === undefined) return state.clipboard;
        const marker = markerOf(state.clipboard);
        return a.since === marker ? { unchanged: true, marker } : { ...state.clipboard, marker };
      }
      case 'save_history': {
        if (state.saveError) throw state.saveError;
        if (state.coreReason) return { kept: false, id: null, reason: state.coreReason, rowCount: state.rows.length };
        const id = state.rows.length + 1;
        state.rows = [row(id, a.text as string, { source: a.source as string }), ...state.rows];
        return { kept: true, id, reason: null, rowCount: state.rows.length };
      }
      case 'list_history':
        return state.rows.slice(0, a.limit as number);
      case 'clear_history':
        state.rows = [];
        return null;
      case 'delete_history_item':
        state.rows = state.rows.filter((r) => r.id !== a.id);
        return null;
      case 'write_clipboard':
        return null;
      case 'clipboard_has_image_format':
        return state.image;
      case 'save_screenshot_history':
        state.rows = [row(9, 'Screenshot 4×3', { kind: 'image', source: 'screenshot', width: 4, height: 3 }), ...state.rows];
        return { kept: true, id: 9, reason: null, rowCount: state.rows.length };
      default:
        throw `Command ${command} not found`;
    }
  });
  const copy = (text: string, sourceApp: ClipboardSnapshot['sourceApp'] = APP) => {
    state.clipboard = { text, sourceApp };
  };
  const calls = (name: string) => core.invoke.mock.calls.filter(([c]) => c === name);
  return { core, state, copy, calls };
}

function setup(settingsPatch: Partial<AppSettings> = {}, extra: Partial<HistoryCaptureOptions> = {}) {
  const fake = fakeClipboardCore();
  const props = {
    settings: { ...defaultSettings(), ...settingsPatch },
    input: '',
    setInput: vi.fn(),
    setResult: vi.fn(),
    setStatus: vi.fn(),
    confirm: vi.fn(async () => true),
    refreshHasClipboardImage: vi.fn(),
    ...extra,
  };
  const wrapper = ({ children }: { children: ReactNode }) => <WithI18n>{children}</WithI18n>;
  // props.setStatus records the status lines as the footer shows them in English.
  const shown = (p: typeof props): HistoryCaptureOptions => ({ ...p, setStatus: (line) => p.setStatus(englishStatus(line)) });
  const hook = renderHook((p: HistoryCaptureOptions) => useHistoryCapture(shown(p as typeof props)), { initialProps: props, wrapper });
  const tick = async () => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
  };
  return { ...fake, props, hook, tick };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeCore();
});

describe('poll', () => {
  it('stores a new copy once, with its source in the status and one activity event', async () => {
    const { copy, tick, props, hook, calls, state } = setup();
    copy('quarterly numbers for the review');
    await tick();
    await tick();
    expect(props.setInput).toHaveBeenCalledWith('quarterly numbers for the review');
    expect(calls('save_history')).toHaveLength(1);
    expect(calls('save_history')[0]![1]).toEqual({
      text: 'quarterly numbers for the review',
      sensitive: false,
      ignoredApps: props.settings.ignoredApps,
      maxItems: 20,
      source: 'user',
    });
    expect(props.setStatus).toHaveBeenLastCalledWith('Saved from Fixture Editor');
    expect(hook.result.current.history).toEqual(state.rows);
    expect(hook.result.current.recentEvents.map((e) => [e.sourceName, e.kept])).toEqual([['Fixture Editor', true]]);
    expect(props.refreshHasClipboardImage).toHaveBeenCalledWith(false);
  });

  it('checks for a clipboard image only on ticks whose read may differ from the last', async () => {
    const { copy, tick, props, core } = setup();
    copy('first');
    await tick(); // first read: no marker yet
    expect(props.refreshHasClipboardImage).toHaveBeenCalledTimes(1);
    await tick();
    await tick(); // the core reports the clipboard unchanged
    expect(props.refreshHasClipboardImage).toHaveBeenCalledTimes(1);
    copy('second');
    await tick();
    expect(props.refreshHasClipboardImage).toHaveBeenCalledTimes(2);
    core.invoke.mockImplementationOnce(async () => {
      throw 'the clipboard owner did not answer';
    });
    await tick(); // a failed read checks again
    expect(props.refreshHasClipboardImage).toHaveBeenCalledTimes(3);
    expect(props.refreshHasClipboardImage).toHaveBeenLastCalledWith(false);
  });

  it.each([
    ['too short', { minCopiedTextLength: 10 }, 'hello', APP, 'Skipped from Fixture Editor (too short (<10))'],
    ['no source app', { minCopiedTextLength: 10 }, 'hello', null, 'Skipped (too short (<10))'],
    ['history off', { historyEnabled: false }, 'a long enough text', APP, 'Skipped from Fixture Editor (history disabled)'],
  ] as const)('%s: the input shows the text, nothing is stored', async (_, patch, text, source, status) => {
    const { copy, tick, props, hook, calls } = setup(patch);
    copy(text, source);
    await tick();
    expect(props.setInput).toHaveBeenCalledWith(text);
    expect(props.setStatus).toHaveBeenLastCalledWith(status);
    expect(calls('save_history')).toHaveLength(0);
    expect(hook.result.current.recentEvents.map((e) => e.kept)).toEqual([false]);
    if (!props.settings.historyEnabled) expect(calls('list_history')).toHaveLength(0);
  });

  it('an ignore entry blocks in the page even when it does not skip history; the input is untouched', async () => {
    const entry = { name: 'Fixture Editor', id: 'x', path: null, skipHistory: false, skipInlineIcon: false, iconBase64: null };
    const { copy, tick, props, hook, calls } = setup({ ignoredApps: [entry] });
    copy('copied in the ignored editor');
    await tick();
    expect(props.setInput).not.toHaveBeenCalled();
    expect(calls('save_history')).toHaveLength(0);
    expect(props.setStatus).toHaveBeenLastCalledWith('Ignored clipboard from Fixture Editor.');
    expect(hook.result.current.recentEvents[0]).toMatchObject({ sourceName: 'Fixture Editor', kept: false });
  });

  it('shows the core reason of a refusal (an oversized text in UTF-8 bytes)', async () => {
    const { copy, tick, props, state, calls } = setup();
    state.coreReason = 'oversized (180000 bytes)';
    copy('€'.repeat(60_000));
    await tick();
    expect(calls('save_history')).toHaveLength(1);
    expect(props.setStatus).toHaveBeenLastCalledWith('Skipped from Fixture Editor (oversized (180000 bytes))');
  });

  it('a large copy is sent once, kept whole in the input and refused with its UTF-8 size', async () => {
    const { copy, tick, props, calls } = setup();
    const text = 'ж'.repeat(2_500_000);
    copy(text);
    for (let i = 0; i < 4; i++) await tick();
    const reads = calls('read_clipboard_snapshot').map(([, args]) => args);
    expect(reads.length).toBeGreaterThanOrEqual(4);
    expect(reads[0]).toEqual({ since: 0 });
    expect(new Set(reads.slice(1).map((a) => (a as { since: number }).since)).size, 'every later poll names the marker').toBe(1);
    expect(props.setInput).toHaveBeenCalledTimes(1);
    expect(props.setInput).toHaveBeenCalledWith(text);
    expect(calls('save_history')).toHaveLength(0);
    expect(props.setStatus).toHaveBeenCalledTimes(1);
    expect(props.setStatus).toHaveBeenLastCalledWith('Skipped from Fixture Editor (oversized (5000000 bytes))');
    copy('a later, smaller copy');
    await tick();
    expect(props.setInput).toHaveBeenLastCalledWith('a later, smaller copy');
  });

  it.each([
    ['B stored: A is stored again', 'second clipboard text', 3, 'Saved from Fixture Editor'],
    ['B refused: A is a duplicate', 'short', 1, 'Skipped from Fixture Editor (duplicate)'],
  ])('A, B, A with dedupe, %s', async (_, b, saves, lastStatus) => {
    const { copy, tick, calls, props } = setup({ minCopiedTextLength: 8 });
    for (const text of ['first clipboard text', b, 'first clipboard text']) {
      copy(text);
      await tick();
    }
    expect(calls('save_history')).toHaveLength(saves);
    expect(props.setStatus).toHaveBeenLastCalledWith(lastStatus);
  });

  it('a slow save: an overlapping tick does not store the same text again', async () => {
    const { copy, core, tick, calls } = setup();
    const base = core.invoke.getMockImplementation()!;
    core.invoke.mockImplementation(async (command, args) => {
      if (command === 'save_history') await new Promise((r) => setTimeout(r, 4000));
      return base(command, args);
    });
    copy('a text that saves slowly');
    await tick();
    await tick();
    await tick();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect(calls('save_history')).toHaveLength(1);
  });

  it.each([
    ['a failed read', (f: ReturnType<typeof fakeClipboardCore>) => (f.state.clipboard = new Error('clipboard error: no text'))],
    ['a rejected save', (f: ReturnType<typeof fakeClipboardCore>) => {
      f.state.saveError = 'database error: disk I/O error';
      f.copy('text that the core rejects');
    }],
  ])('%s ends the poll silently', async (_, arrange) => {
    const fake = setup();
    arrange(fake);
    await fake.tick();
    expect(fake.props.setStatus).not.toHaveBeenCalled();
    expect(fake.hook.result.current.recentEvents).toEqual([]);
  });

  it('the program\'s own clipboard write is never stored', async () => {
    const { copy, tick, hook, calls } = setup();
    hook.result.current.lastClipboardRef.current = 'a result the program copied';
    copy('a result the program copied');
    await tick();
    expect(calls('save_history')).toHaveLength(0);
  });

  it('a card text loaded into the input and copied elsewhere is a duplicate', async () => {
    const { copy, tick, props, hook, calls } = setup();
    hook.result.current.lastLoadedHistoryTextRef.current = 'text of an older card';
    hook.rerender({ ...props, input: 'text of an older card' });
    copy('text of an older card');
    await tick();
    expect(calls('save_history')).toHaveLength(0);
    expect(props.setStatus).toHaveBeenLastCalledWith('Skipped from Fixture Editor (duplicate)');
  });

  it('notes the copy for auto-clear before the ignore check', async () => {
    const entry = { name: 'Fixture Editor', id: '', path: null, skipHistory: true, skipInlineIcon: true, iconBase64: null };
    const { copy, tick, calls } = setup({ clipboardClearSeconds: 30, historyEnabled: false, ignoredApps: [entry] });
    copy('some copied text');
    await tick();
    expect(calls('note_clipboard_copy')).toHaveLength(1);
  });

  it('keeps one timer and one focus listener across settings changes', async () => {
    const { copy, tick, props, hook, calls } = setup();
    const add = vi.spyOn(window, 'addEventListener');
    const remove = vi.spyOn(window, 'removeEventListener');
    for (const minCopiedTextLength of [3, 4, 5]) hook.rerender({ ...props, settings: { ...props.settings, minCopiedTextLength } });
    const focusAdds = add.mock.calls.filter(([e]) => e === 'focus').length;
    const focusRemoves = remove.mock.calls.filter(([e]) => e === 'focus').length;
    expect(focusAdds - focusRemoves).toBe(0); // each re-install removed the previous listener
    expect(vi.getTimerCount()).toBe(1);
    const before = calls('read_clipboard_snapshot').length;
    copy('after three settings changes');
    await tick();
    expect(calls('read_clipboard_snapshot').length - before).toBe(1);
    expect(calls('save_history')).toHaveLength(1);
  });
});

describe('focus and refreshClipboard', () => {
  it('on focus a copy the poll has not seen yet is stored, not only loaded', async () => {
    const { copy, props, calls } = setup();
    copy('copied just before focusing the window');
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(calls('save_history')).toHaveLength(1);
    expect(props.setInput).toHaveBeenCalledWith('copied just before focusing the window');
    expect(calls('list_history').length).toBeGreaterThan(0);
    expect(props.refreshHasClipboardImage).toHaveBeenCalledWith(true);
  });

  it.each([
    ['a text', { text: 'on the clipboard', sourceApp: null }, 'Clipboard loaded', 'on the clipboard'],
    ['an empty clipboard', { text: '', sourceApp: null }, 'Clipboard is empty', ''],
    ['an image only', new Error('clipboard error: The clipboard contents were not available in the requested format'), 'Clipboard is empty or has no text.', null],
    ['another failure', new Error('clipboard error: timed out'), "Couldn't read the clipboard.", null],
  ] as const)('%s', async (_, clipboard, status, input) => {
    const { state, props, hook, tick, calls } = setup();
    state.clipboard = clipboard as ClipboardSnapshot | Error;
    await act(() => hook.result.current.refreshClipboard());
    expect(props.setStatus).toHaveBeenLastCalledWith(status);
    if (input === null) expect(props.setInput).not.toHaveBeenCalled();
    else expect(props.setInput).toHaveBeenCalledWith(input);
    await tick(); // the loaded text counts as seen
    expect(calls('save_history')).toHaveLength(0);
  });
});

describe('a clipboard without text on focus', () => {
  const NO_TEXT = new Error('clipboard error: The clipboard contents were not available in the requested format');
  it.each([
    ['holding a picture keeps the status that reported it', true, null],
    ['holding nothing says so', false, 'Clipboard is empty or has no text.'],
  ])('%s', async (_, image, said) => {
    const { state, props } = setup();
    state.clipboard = NO_TEXT;
    state.image = image;
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      await vi.advanceTimersByTimeAsync(0);
    });
    if (said === null) expect(props.setStatus).not.toHaveBeenCalled();
    else expect(props.setStatus).toHaveBeenCalledExactlyOnceWith(said);
    expect(props.setInput).not.toHaveBeenCalled();
  });
});

describe('operations', () => {
  it('Clean All asks with the danger style; a refusal changes nothing', async () => {
    const { hook, props, calls, state } = setup({}, { confirm: vi.fn(async () => false) });
    state.rows = [row(1, 'kept row')];
    await act(() => hook.result.current.cleanAllHistory());
    expect(props.confirm).toHaveBeenCalledWith({ message: "Delete all clipboard history? This can't be undone.", danger: true });
    expect(calls('clear_history')).toHaveLength(0);
    expect(state.rows).toHaveLength(1);
  });

  it('Clean All confirmed clears, empties input and result, and says so', async () => {
    const { hook, props, calls } = setup();
    await act(() => hook.result.current.cleanAllHistory());
    expect(calls('clear_history')).toHaveLength(1);
    expect(props.setInput).toHaveBeenCalledWith('');
    expect(props.setResult).toHaveBeenCalledWith('');
    expect(props.setStatus).toHaveBeenLastCalledWith('Clipboard history cleared.');
  });

  it('delete reloads the list; failures show the generic error', async () => {
    const { hook, props, state, core } = setup();
    state.rows = [row(2, 'second'), row(1, 'first')];
    await act(() => hook.result.current.deleteHistoryItem(2));
    expect(hook.result.current.history.map((r) => r.id)).toEqual([1]);
    expect(props.setStatus).toHaveBeenLastCalledWith('History item deleted.');
    core.invoke.mockRejectedValueOnce('database error: locked');
    await act(() => hook.result.current.deleteHistoryItem(1));
    expect(props.setStatus).toHaveBeenLastCalledWith('Something went wrong: database error: locked');
  });

  it('emptying the OS clipboard writes the empty text', async () => {
    const { hook, props, calls } = setup();
    hook.result.current.lastClipboardRef.current = 'old';
    await act(() => hook.result.current.clearOsClipboard());
    expect(calls('write_clipboard')[0]![1]).toEqual({ text: '' });
    expect(hook.result.current.lastClipboardRef.current).toBe('');
    expect(props.setStatus).toHaveBeenLastCalledWith('Clipboard emptied.');
  });

  it('saveScreenshot stores the clipboard image and reloads the list', async () => {
    const { hook, calls } = setup({ maxHistoryItems: 50, avoidDuplicates: false });
    let answer;
    await act(async () => {
      answer = await hook.result.current.saveScreenshot();
    });
    expect(calls('save_screenshot_history')[0]![1]).toEqual({ maxItems: 50, avoidDuplicates: false });
    expect(answer).toMatchObject({ kept: true, id: 9 });
    expect(hook.result.current.history[0]).toMatchObject({ kind: 'image', width: 4 });
  });

  it('saveHistory with another source passes it on; a rejection reaches the caller', async () => {
    const { hook, calls, state } = setup();
    await act(() => hook.result.current.saveHistory('a summary of the text', 'summarize'));
    expect((calls('save_history')[0]![1] as { source: string }).source).toBe('summarize');
    state.saveError = 'database error: full';
    await expect(hook.result.current.saveHistory('another result text', 'expand')).rejects.toBe('database error: full');
  });
});
