import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StorageKeys } from '../../settings/settings';
import { installFakeCore, removeFakeCore, type FakeCore } from '../../test/fakeCore';
import { WithI18n, english } from '../../test/i18nForTests';
import { InlineOverlay } from './InlineOverlay';

let core: FakeCore;
type Reply = (args: unknown) => unknown;
let replies: Record<string, Reply>;
/** The desktop's clipboard text as the fake core reads and writes it. */
let clipboard: string;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  localStorage.setItem(StorageKeys.hasSeenAutoShowTip, 'true');
  storeSettings({});
  clipboard = 'old clipboard';
  replies = {
    capture_selection_for_click: () => 'Selected words',
    read_clipboard_snapshot: () => ({ text: clipboard, sourceApp: null }),
    write_clipboard: (args) => {
      clipboard = (args as { text: string }).text;
    },
    run_ai_action: () => 'Better words',
    get_ai_usage: () => ({ day: '2026-12-17', requests: 1, inputTokens: 10000, outputTokens: 2500 }),
  };
  core = installFakeCore(async (command, args) => {
    const reply = replies[command];
    return reply ? reply(args) : null;
  });
});
afterEach(() => {
  removeFakeCore();
  vi.useRealTimers();
});

const failWith = (message: string) => () => {
  throw message;
};

// The full action list unless a test turns the compact palette on.
function storeSettings(patch: Record<string, unknown>) {
  localStorage.setItem(StorageKeys.settings, JSON.stringify({ compactMiniPalette: false, ...patch }));
}

async function mount() {
  await act(async () => {
    render(
      <WithI18n>
        <InlineOverlay />
      </WithI18n>,
    );
  });
}

async function deliver(event: string, payload?: unknown) {
  await act(async () => core.deliver(event, payload));
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const calls = (name: string) => core.invoke.mock.calls.filter(([c]) => c === name).map(([, a]) => a);
const button = (key: string) => screen.getByRole('button', { name: english(key) });
const iconButton = () => button('overlay.inline.iconButtonAriaLabel');
const textBox = () => screen.getByRole('textbox', { name: 'Editable captured text' }) as HTMLTextAreaElement;

async function openPalette(selection = 'Selected words', extra: Record<string, unknown> = {}) {
  await deliver('inline-overlay-config', { icon: null, selection, sourceApp: null, ...extra });
}

describe('icon mode', () => {
  it('shows the icon, restarts the 8 s auto-hide on a second selection, then hides', async () => {
    await mount();
    expect(document.querySelector('[data-view="overlay"]')?.childElementCount).toBe(0);
    await deliver('selection-detected', { x: 120, y: 340, rect_valid: false, length: 5, app_name: '', source: 'ctrl_c' });
    expect(iconButton()).toBeInTheDocument();
    expect(calls('inline_overlay_show_icon')).toEqual([{ x: 120, y: 340, icon: 'kestrin', hint: false }]);
    await advance(6000);
    await deliver('selection-detected', { x: -5, y: 9000 });
    expect(calls('inline_overlay_show_icon')[1]).toEqual({ x: 0, y: 9000, icon: 'kestrin', hint: false });
    await advance(7999);
    expect(calls('inline_overlay_hide')).toHaveLength(0);
    await advance(1);
    expect(calls('inline_overlay_hide')).toHaveLength(1);
    expect(screen.queryByRole('button', { name: english('overlay.inline.iconButtonAriaLabel') })).toBeNull();
  });

  it('carries the hint once ever, for 4 s, with the configured shortcut', async () => {
    localStorage.removeItem(StorageKeys.hasSeenAutoShowTip);
    storeSettings({ inlineShortcut: 'Ctrl+Alt+K', inlineActionIcon: 'robot' });
    await mount();
    await deliver('selection-detected', { x: 1, y: 2 });
    expect(calls('inline_overlay_show_icon')).toEqual([{ x: 1, y: 2, icon: 'robot', hint: true }]);
    expect(screen.getByText('Click for AI actions · Ctrl+Alt+K')).toBeInTheDocument();
    expect(localStorage.getItem(StorageKeys.hasSeenAutoShowTip)).toBe('true');
    await advance(3999);
    expect(screen.queryByText(/Click for AI actions/)).not.toBeNull();
    await advance(1);
    expect(screen.queryByText(/Click for AI actions/)).toBeNull();
    expect(calls('inline_resize')).toEqual([]);
    await deliver('selection-detected', { x: 1, y: 2 });
    expect(calls('inline_overlay_show_icon')[1]).toMatchObject({ hint: false });
  });

  it('an empty shortcut setting names the default in the hint', async () => {
    localStorage.removeItem(StorageKeys.hasSeenAutoShowTip);
    storeSettings({ inlineShortcut: '' });
    await mount();
    await deliver('selection-detected', { x: 1, y: 2 });
    expect(screen.getByText('Click for AI actions · Alt+Shift+V')).toBeInTheDocument();
  });

  it('a failed show goes back to hidden', async () => {
    replies.inline_overlay_show_icon = failWith('inline_overlay window not found');
    await mount();
    await deliver('selection-detected', { x: 1, y: 2 });
    expect(screen.queryByRole('button', { name: english('overlay.inline.iconButtonAriaLabel') })).toBeNull();
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['window blur', () => fireEvent.blur(window)],
  ])('%s dismisses the icon', async (_, act_) => {
    await mount();
    await deliver('selection-detected', { x: 1, y: 2 });
    await act(async () => act_());
    expect(calls('inline_overlay_hide')).toHaveLength(1);
    expect(screen.queryByRole('button', { name: english('overlay.inline.iconButtonAriaLabel') })).toBeNull();
    await advance(8000);
    expect(calls('inline_overlay_hide')).toHaveLength(1);
  });

  it('hover from the core: near the centre shows the dismiss button, which dismisses', async () => {
    await mount();
    await deliver('selection-detected', { x: 1, y: 2 });
    const dismiss = () => screen.queryByRole('button', { name: english('overlay.inline.dismissIconAriaLabel') });
    await deliver('inline-icon-mousemove', [45, 26]);
    expect(dismiss()).toBeNull();
    await deliver('inline-icon-mousemove', [40, 26]);
    expect(dismiss()).not.toBeNull();
    await deliver('inline-icon-hover', false);
    expect(dismiss()).toBeNull();
    await deliver('inline-icon-mousemove', [26, 26]);
    await act(async () => fireEvent.click(dismiss()!));
    expect(calls('inline_overlay_hide')).toHaveLength(1);
  });

  it.each([
    [4, 0, true],
    [3, 3, false],
    [0, 5, false],
  ])('press moved (%d, %d): click %s', async (dx, dy, isClick) => {
    vi.stubGlobal('devicePixelRatio', 2);
    await mount();
    await deliver('selection-detected', { x: 1, y: 2 });
    await act(async () => {
      fireEvent.pointerDown(iconButton(), { button: 0, screenX: 100, screenY: 100, pointerId: 1 });
      fireEvent.pointerMove(iconButton(), { screenX: 100 + dx, screenY: 100 + dy, pointerId: 1 });
      fireEvent.pointerUp(iconButton(), { screenX: 100 + dx, screenY: 100 + dy, pointerId: 1 });
    });
    vi.unstubAllGlobals();
    expect(calls('inline_drag_begin')).toHaveLength(1);
    if (isClick) {
      expect(calls('capture_selection_for_click')).toHaveLength(1);
      expect(calls('inline_drag_to')).toEqual([]);
      expect(calls('inline_drag_note_end')).toEqual([]);
      expect(calls('inline_overlay_swap_to_palette')).toEqual([{ selection: 'Selected words', icon: 'kestrin' }]);
      expect(screen.getByRole('dialog', { name: english('overlay.inline.dialogAriaLabel') })).toBeInTheDocument();
    } else {
      expect(calls('inline_drag_to')).toEqual([{ dx: dx * 2, dy: dy * 2 }]);
      expect(calls('inline_drag_note_end')).toHaveLength(1);
      expect(calls('capture_selection_for_click')).toEqual([]);
      expect(screen.queryByRole('dialog')).toBeNull();
    }
  });

  it.each([
    ['blank capture', { capture_selection_for_click: () => '  \n' }],
    ['failed capture', { capture_selection_for_click: failWith('no selection') }],
    ['failed swap', { inline_overlay_swap_to_palette: failWith('inline_overlay window not found') }],
  ])('%s: hidden and hide', async (_, patch) => {
    Object.assign(replies, patch);
    await mount();
    await deliver('selection-detected', { x: 1, y: 2 });
    await act(async () => {
      fireEvent.pointerDown(iconButton(), { button: 0, screenX: 5, screenY: 5 });
      fireEvent.pointerUp(iconButton(), { screenX: 5, screenY: 5 });
    });
    expect(calls('inline_overlay_hide')).toHaveLength(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('button', { name: english('overlay.inline.iconButtonAriaLabel') })).toBeNull();
  });

  it('a second click while the first is handled is ignored', async () => {
    let release: (text: string) => void = () => {};
    replies.capture_selection_for_click = () => new Promise<string>((r) => (release = r));
    await mount();
    await deliver('selection-detected', { x: 1, y: 2 });
    await act(async () => {
      fireEvent.click(iconButton(), { detail: 0 });
      fireEvent.click(iconButton(), { detail: 0 });
    });
    expect(calls('capture_selection_for_click')).toHaveLength(1);
    await act(async () => release('words'));
    expect(calls('inline_overlay_swap_to_palette')).toHaveLength(1);
  });
});

describe('palette', () => {
  it('ignores new selections while open and hides on the core\'s word', async () => {
    await mount();
    await openPalette();
    await deliver('selection-detected', { x: 1, y: 2 });
    expect(calls('inline_overlay_show_icon')).toEqual([]);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await deliver('inline-overlay-hidden', null);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['is written', true, 'Selected words'],
    ['cannot be written', false, 'old clipboard'],
  ])('puts the selection on the clipboard; when it %s, a later copy still replaces the text', async (_, works, onClipboard) => {
    if (!works) replies.write_clipboard = failWith('clipboard error: no owner');
    await mount();
    await openPalette();
    expect(calls('write_clipboard')).toEqual([{ text: 'Selected words' }]);
    await advance(3000);
    expect(clipboard).toBe(onClipboard);
    expect(textBox().value).toBe('Selected words');
    clipboard = 'copied later';
    await advance(1000);
    expect(textBox().value).toBe('copied later');
  });

  it('opened with no text writes nothing to the clipboard', async () => {
    await mount();
    await openPalette('');
    await advance(1000);
    expect(calls('write_clipboard')).toEqual([]);
  });

  it('takes a new copy from the clipboard poll until the user edits, and again after Clear', async () => {
    await mount();
    await openPalette();
    await advance(1000);
    expect(textBox().value).toBe('Selected words');
    clipboard = 'copied later';
    await advance(1000);
    expect(textBox().value).toBe('copied later');
    fireEvent.change(textBox(), { target: { value: 'typed by hand' } });
    clipboard = 'copied again';
    await advance(2000);
    expect(textBox().value).toBe('typed by hand');
    await act(async () => fireEvent.click(button('overlay.inline.clearText')));
    expect(textBox().value).toBe('');
    clipboard = 'after clear';
    await advance(1000);
    expect(textBox().value).toBe('after clear');
  });

  it('opened with no selection takes the clipboard text at the first poll', async () => {
    await mount();
    await openPalette('');
    await advance(1000);
    expect(textBox().value).toBe('old clipboard');
  });

  it('a 10 MB selection: its size instead of the box, the whole text to the action, a large result by its size', async () => {
    const big = 'word '.repeat(2_000_000);
    const answer = 'y'.repeat(200_000);
    replies.run_ai_action = () => answer;
    await mount();
    await openPalette(big);
    expect(screen.queryByRole('textbox', { name: 'Editable captured text' })).toBeNull();
    expect(screen.getByRole('note')).toHaveTextContent(english('panel.largeInput').replace('{{size}}', '10 MB'));
    expect(screen.getByText('(10,000,000 characters)')).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Expand' })));
    await advance(1000); // the secret check, a slice per task
    const sent = calls('run_ai_action') as { input: string }[];
    expect(sent).toHaveLength(1);
    expect(sent[0]?.input === big).toBe(true);
    expect(screen.queryByRole('textbox', { name: 'Expand result' })).toBeNull();
    expect(screen.getByRole('note')).toHaveTextContent(english('panel.largeResult').replace('{{size}}', '200 kB'));
    await act(async () => fireEvent.click(button('overlay.inline.copyButton')));
    expect((calls('write_clipboard') as { text: string }[]).at(-1)?.text === answer).toBe(true);
  });

  it('a secret at the end of a large selection is found in slices, and nothing is sent', async () => {
    await mount();
    await openPalette('word '.repeat(2_000_000) + 'password: hunter2hunter2');
    await advance(1000);
    expect(screen.getByText(english('overlay.inline.sensitiveState'))).toBeInTheDocument();
    expect(calls('run_ai_action')).toEqual([]);
  });

  it('the clipboard poll hands back the marker it was given: an unchanged clipboard is not sent again', async () => {
    const asked: unknown[] = [];
    replies.read_clipboard_snapshot = (args) => {
      asked.push(args);
      const since = (args as { since?: number }).since;
      return since === 7 ? { unchanged: true, marker: 7 } : { text: clipboard, sourceApp: null, marker: 7 };
    };
    await mount();
    await openPalette();
    await advance(3000);
    expect(asked[0]).toEqual({ since: 0 });
    expect(asked.slice(1).every((a) => (a as { since: number }).since === 7)).toBe(true);
    expect(asked.length).toBeGreaterThan(2);
    expect(textBox().value).toBe('Selected words');
  });

  it('counts UTF-16 units in the locale\'s number format with the plural', async () => {
    await mount();
    await openPalette('😀');
    expect(screen.getByText('(2 characters)')).toBeInTheDocument();
    fireEvent.change(textBox(), { target: { value: 'a' } });
    expect(screen.getByText('(1 character)')).toBeInTheDocument();
    fireEvent.change(textBox(), { target: { value: 'x'.repeat(1234) } });
    expect(screen.getByText('(1,234 characters)')).toBeInTheDocument();
  });

  it('asks for sizes: labels, compact, secret text, result pane', async () => {
    const lastResize = () => calls('inline_resize').at(-1);
    await mount();
    await openPalette();
    expect(lastResize()).toEqual({ width: 432, height: 425 });
    await deliver('inline-overlay-hidden', null);
    storeSettings({ compactMiniPalette: true });
    await openPalette();
    expect(lastResize()).toEqual({ width: 432, height: 289 });
    fireEvent.change(textBox(), { target: { value: 'password: hunter2hunter2' } });
    expect(lastResize()).toEqual({ width: 432, height: 232 });
    expect(screen.getByText(english('overlay.inline.sensitiveState'))).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Fix Grammar' })).toBeNull();
  });

  it('compact: the favourites row of three, most recent first, then all actions', async () => {
    storeSettings({ compactMiniPalette: true });
    localStorage.setItem(StorageKeys.inlineFavorites, JSON.stringify(['x', 'summarize']));
    await mount();
    await openPalette();
    const chips = () => [...document.querySelectorAll('.inlineChip')].map((c) => c.getAttribute('data-action'));
    expect(chips()).toEqual(['summarize', 'fix_grammar', 'shorten']);
    expect(document.querySelector('.inlineChip.highlighted')).toHaveAttribute('data-action', 'summarize');
    await act(async () => fireEvent.click(button('overlay.inline.showAllActions')));
    expect(chips()).toHaveLength(10);
    expect(calls('inline_resize').at(-1)).toEqual({ width: 432, height: 425 });
    await act(async () => fireEvent.click(button('overlay.inline.showLess')));
    expect(chips()).toHaveLength(3);
  });

  it('a run sends the configured instruction and label, moves the favourite first, shows the result', async () => {
    storeSettings({
      provider: 'ollama',
      model: 'llama3',
      translateTo: 'German',
      ollamaBaseUrl: 'http://127.0.0.1:1',
      actions: { expand: { label: 'Grow it', instructions: 'Make it longer.' } },
    });
    await mount();
    await openPalette();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Grow it' })));
    expect(calls('run_ai_action')).toEqual([
      {
        action: 'expand',
        input: 'Selected words',
        settings: { provider: 'ollama', model: 'llama3', translateTo: 'German', ollamaBaseUrl: 'http://127.0.0.1:1' },
        instruction: 'Make it longer.',
        actionLabel: 'Grow it',
      },
    ]);
    expect(calls('get_ai_usage')).toEqual([]);
    expect(JSON.parse(localStorage.getItem(StorageKeys.inlineFavorites)!)).toEqual(['expand', 'fix_grammar', 'summarize']);
    expect(screen.getByText(english('overlay.inline.statusReady'))).toBeInTheDocument();
    expect(screen.getByRole('textbox', { name: 'Grow it result' })).toHaveValue('Better words');
    expect(calls('inline_resize').at(-1)).toEqual({ width: 432, height: 362 });
  });

  it('a failed run shows the error with Retry and keeps the favourites', async () => {
    replies.run_ai_action = failWith('provider down');
    await mount();
    await openPalette();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Expand' })));
    expect(screen.getByRole('textbox', { name: 'Expand result' })).toHaveValue('provider down');
    expect(localStorage.getItem(StorageKeys.inlineFavorites)).toBeNull();
    expect(screen.queryByRole('button', { name: english('overlay.inline.copyButton') })).toBeNull();
    replies.run_ai_action = () => 'second try';
    await act(async () => fireEvent.click(button('overlay.inline.retryButton')));
    expect(calls('run_ai_action')).toHaveLength(2);
    expect(screen.getByRole('textbox', { name: 'Expand result' })).toHaveValue('second try');
  });

  it.each([
    ['openai', 10000, 1, true],
    ['anthropic', 12500, 1, true],
    ['openai', 12501, 1, false],
    ['openai', 0, 0, false],
    ['ollama', 10000, 0, false],
    ['managed', 10000, 0, false],
  ])('daily cap: provider %s, cap %d -> usage read %d times, refused %s', async (provider, cap, reads, refused) => {
    storeSettings({ provider, dailyTokenCap: cap });
    await mount();
    await openPalette();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Expand' })));
    expect(calls('get_ai_usage')).toHaveLength(reads);
    expect(calls('run_ai_action')).toHaveLength(refused ? 0 : 1);
    if (refused) {
      expect(screen.getByRole('textbox', { name: 'Expand result' })).toHaveValue(
        `Daily token cap reached (12,500 / ${cap === 10000 ? '10,000' : '12,500'}). Increase it in Settings → AI or reset today's stats.`,
      );
    }
  });

  it('a failed usage read counts as nothing used', async () => {
    storeSettings({ provider: 'openai', dailyTokenCap: 10 });
    replies.get_ai_usage = failWith('db locked');
    await mount();
    await openPalette();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Expand' })));
    expect(calls('run_ai_action')).toHaveLength(1);
  });

  it('blank text is refused without a request', async () => {
    await mount();
    await openPalette('x');
    fireEvent.change(textBox(), { target: { value: '  ' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Expand' })));
    expect(screen.getByRole('textbox', { name: 'Expand result' })).toHaveValue(english('overlay.inline.emptyResultError'));
    expect(screen.getByText(english('overlay.inline.statusError'))).toBeInTheDocument();
    expect(calls('run_ai_action')).toEqual([]);
  });

  it('the language picker marks the configured language and translates once to another', async () => {
    storeSettings({ translateTo: 'French' });
    await mount();
    await openPalette();
    await act(async () => fireEvent.click(button('overlay.inline.chooseLangAriaLabel')));
    expect(calls('inline_resize').at(-1)).toEqual({ width: 432, height: 427 });
    expect(screen.getAllByRole('listitem')).toHaveLength(21);
    expect(screen.getByRole('button', { name: 'French (default)' }).querySelector('strong')).toHaveTextContent('French');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('list')).toBeNull();
    expect(calls('inline_overlay_hide')).toEqual([]);
    await act(async () => fireEvent.click(button('overlay.inline.chooseLangAriaLabel')));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Japanese' })));
    expect(calls('run_ai_action')[0]).toMatchObject({ action: 'translate', settings: { translateTo: 'Japanese' } });
    expect(JSON.parse(localStorage.getItem(StorageKeys.settings)!).translateTo).toBe('French');
    await act(async () => fireEvent.click(button('overlay.inline.backToPaletteAriaLabel')));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Translate' })));
    expect(calls('run_ai_action')[1]).toMatchObject({ action: 'translate', settings: { translateTo: 'French' } });
  });

  it('Copy & Paste that cannot reach the source app leaves the result on the clipboard', async () => {
    replies.inline_paste_back = failWith('no source app captured');
    await mount();
    await openPalette();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Expand' })));
    await act(async () => fireEvent.click(button('overlay.inline.copyAndPasteButton')));
    expect(calls('inline_paste_back')).toEqual([{ text: 'Better words' }]);
    expect(calls('write_clipboard').slice(1)).toEqual([{ text: 'Better words' }]);
    expect(calls('inline_overlay_hide')).toHaveLength(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('Copy & Paste that works leaves the hiding to the core', async () => {
    await mount();
    await openPalette();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Expand' })));
    await act(async () => fireEvent.click(button('overlay.inline.copyAndPasteButton')));
    expect(calls('write_clipboard').slice(1)).toEqual([]);
    expect(calls('inline_overlay_hide')).toEqual([]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('Copy writes the result and hides', async () => {
    await mount();
    await openPalette();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Expand' })));
    await act(async () => fireEvent.click(button('overlay.inline.copyButton')));
    expect(calls('write_clipboard').slice(1)).toEqual([{ text: 'Better words' }]);
    expect(calls('inline_overlay_hide')).toHaveLength(1);
  });

  it('open in the main window sends the captured text, or the finished result', async () => {
    await mount();
    await openPalette();
    await act(async () => fireEvent.click(button('overlay.inline.openInParvelinAriaLabel')));
    expect(calls('open_main_with_selection')).toEqual([{ text: 'Selected words' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    await openPalette();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Expand' })));
    await act(async () => fireEvent.click(button('overlay.inline.openInParvelinAriaLabel')));
    expect(calls('open_main_with_selection')[1]).toEqual({ text: 'Better words' });
    expect(calls('inline_overlay_hide')).toEqual([]);
  });

  it('hides after 45 s idle; input restarts it, a working run stops it, "raised" restarts it', async () => {
    let finish: (answer: string) => void = () => {};
    await mount();
    await openPalette();
    await advance(44_000);
    fireEvent.keyDown(document.body, { key: 'a' });
    await advance(44_000);
    await deliver('inline-overlay-raised', null);
    await advance(44_000);
    expect(calls('inline_overlay_hide')).toEqual([]);
    replies.run_ai_action = () => new Promise<string>((r) => (finish = r));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Expand' })));
    expect(screen.getByText(english('overlay.inline.statusWorking'), { selector: '.inlineWorking' })).toBeInTheDocument();
    await advance(60_000);
    expect(calls('inline_overlay_hide')).toEqual([]);
    await act(async () => finish('done'));
    await advance(44_999);
    expect(calls('inline_overlay_hide')).toEqual([]);
    await advance(1);
    expect(calls('inline_overlay_hide')).toHaveLength(1);
  });

  it('the display switch stores the whole settings object and changes the requested height', async () => {
    storeSettings({ provider: 'anthropic', model: 'm1' });
    await mount();
    await openPalette();
    expect(screen.getByText('Anthropic')).toBeInTheDocument();
    await act(async () => fireEvent.click(button('actionDisplay.paletteIconsOnly')));
    const stored = JSON.parse(localStorage.getItem(StorageKeys.settings)!);
    expect(stored).toMatchObject({ provider: 'anthropic', model: 'm1', paletteActionDisplay: 'icon' });
    expect(Object.keys(stored).length).toBeGreaterThan(20);
    expect(button('actionDisplay.paletteIconsOnly')).toHaveAttribute('aria-pressed', 'true');
    expect(calls('inline_resize').at(-1)).toEqual({ width: 432, height: 324 });
  });

  it('keeps the source application of inline mode as an attribute only', async () => {
    await mount();
    await openPalette('a', { sourceApp: { name: 'Gedit', id: 'org.gnome.gedit', path: null } });
    expect(document.querySelector('[data-view="overlay"]')).toHaveAttribute('data-source-app', 'Gedit');
    await openPalette('a', { sourceApp: null });
    expect(document.querySelector('[data-view="overlay"]')).not.toHaveAttribute('data-source-app');
  });

  it('the config\'s icon is used when it is an option, else the setting', async () => {
    storeSettings({ inlineActionIcon: 'star' });
    await mount();
    await openPalette('a', { icon: 'wand' });
    expect(document.querySelector('.inlineHeaderGlyph [data-icon]')).toHaveAttribute('data-icon', 'wand');
    await openPalette('a', { icon: 'bogus' });
    expect(document.querySelector('.inlineHeaderGlyph [data-icon]')).toHaveAttribute('data-icon', 'star');
  });
});
