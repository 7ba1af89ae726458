import { act, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useNoActionHost, type ActionHostContext, type UseActionHost } from '../../actions/actionHost';
import type { HistoryItem } from '../../history/types';
import { createI18n } from '../../i18n/i18n';
import { installFakeCore, removeFakeCore, type FakeCore } from '../../test/fakeCore';
import { WithI18n, english } from '../../test/i18nForTests';
import { MainWindow } from './MainWindow';
import { resultWordCount } from './wordCount';

function row(id: number, text: string, extra: Partial<HistoryItem> = {}): HistoryItem {
  return { id, text, createdAt: '2026-03-05T14:07:00+00:00', sensitive: false, source: 'user', kind: 'text', thumb: null, width: null, height: null, ...extra };
}

const ROWS = [row(3, 'third row text'), row(2, 'Screenshot 4×3', { kind: 'image', width: 4, height: 3 }), row(1, 'first row text')];

let core: FakeCore;
let clipboard: string;
let context: ActionHostContext | null;
const runAction = vi.fn();
const refreshImage = vi.fn();

const fakeHost: UseActionHost = (ctx) => {
  context = ctx;
  return { ...useNoActionHost(ctx), textActionIds: ['fix_grammar', 'expand'], runAction, refreshHasClipboardImage: refreshImage };
};

async function mount(useActionHost: UseActionHost = fakeHost) {
  render(
    <WithI18n>
      <MainWindow useActionHost={useActionHost} />
    </WithI18n>,
  );
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

const key = (init: KeyboardEventInit, target: Element | Window = document.body) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  });
const calls = (name: string) => core.invoke.mock.calls.filter(([c]) => c === name);
const status = () => document.querySelector('.footerStatus')!.textContent;
const input = () => screen.getByRole('textbox', { name: english('panel.textPlaceholder') }) as HTMLTextAreaElement;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  localStorage.setItem('parvelin:welcomeTour', '{"dismissed":true}'); // the first-run tour has its own tests
  clipboard = 'start text';
  context = null;
  runAction.mockReset();
  refreshImage.mockReset();
  core = installFakeCore(async (command, args) => {
    switch (command) {
      case 'read_clipboard_snapshot':
        return { text: clipboard, sourceApp: null };
      case 'list_history':
        return ROWS;
      case 'save_history':
        return { kept: true, id: 9, reason: null, rowCount: 4 };
      case 'write_clipboard':
        clipboard = (args as { text: string }).text;
        return null;
      case 'load_screenshot_to_clipboard':
      case 'plugin:window|hide':
        return null;
      default:
        throw `Command ${command} not found`;
    }
  });
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeCore();
});

describe('start-up', () => {
  it('loads the clipboard and the history, then asks for shortcuts and focus', async () => {
    await mount();
    const order = core.invoke.mock.calls.map(([c]) => c);
    expect(order.indexOf('read_clipboard_snapshot')).toBeLessThan(order.indexOf('list_history'));
    expect(order.indexOf('list_history')).toBeLessThan(order.indexOf('set_global_shortcuts'));
    expect(calls('set_global_shortcuts')[0]![1]).toEqual({ popup: 'Alt+V', inline: 'Alt+Shift+V', capture: 'Alt+Shift+S', voice: 'Alt+Shift+R' });
    expect(calls('set_panel_open')).toHaveLength(1);
    expect(calls('open_voice_pill')).toHaveLength(0);
    expect(input().value).toBe('start text');
    expect(status()).toBe(english('status.clipboardLoaded'));
    expect(document.querySelectorAll('.historyCard')).toHaveLength(3);
    expect(document.querySelector('main.shell')).toHaveAttribute('data-density', 'compact');
  });

  it('opens the voice pill at start when the setting asks for it', async () => {
    localStorage.setItem('parvelin:settings', JSON.stringify({ voicePillAutoShow: true }));
    await mount();
    expect(calls('open_voice_pill')).toEqual([['open_voice_pill', {}]]);
  });
});

describe('keyboard', () => {
  it('Escape with the confirm dialog open closes only the dialog; a second Escape hides the window', async () => {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: english('panel.cleanAll') }));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await key({ key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(calls('plugin:window|hide')).toHaveLength(0);
    await key({ key: 'Escape' });
    expect(calls('plugin:window|hide')).toHaveLength(1);
  });

  it('a failed hide shows the generic error', async () => {
    await mount();
    core.invoke.mockRejectedValueOnce('window not found: main');
    await key({ key: 'Escape' });
    await act(async () => {});
    expect(status()).toBe('Something went wrong: window not found: main');
  });

  it('arrows select cards within bounds; Enter loads a text card; a query resets the selection', async () => {
    await mount();
    const selected = () => [...document.querySelectorAll('.historyCard')].findIndex((c) => c.classList.contains('selected'));
    await key({ key: 'ArrowUp' });
    expect(selected()).toBe(0);
    for (let i = 0; i < 4; i++) await key({ key: 'ArrowDown' });
    expect(selected()).toBe(2);
    await key({ key: 'Enter' });
    expect(input().value).toBe('first row text');
    fireEvent.click(screen.getByRole('button', { name: english('panel.searchTip') }));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'row' } });
    expect(selected()).toBe(-1);
  });

  it('Enter on an image card puts the image on the clipboard and re-checks it', async () => {
    await mount();
    await key({ key: 'ArrowDown' });
    await key({ key: 'ArrowDown' });
    await key({ key: 'Enter' });
    await act(async () => {});
    expect(calls('load_screenshot_to_clipboard')[0]![1]).toEqual({ id: 2 });
    expect(refreshImage).toHaveBeenCalledWith(true);
    expect(calls('save_history')).toHaveLength(0);
  });

  it.each([
    ['"1" runs the first text action', { key: '1' }, 'body', 'fix_grammar'],
    ['"2" runs the second', { key: '2' }, 'body', 'expand'],
    ['"3" names no action', { key: '3' }, 'body', null],
    ['a digit while typing runs nothing', { key: '1' }, 'input', null],
    ['Ctrl+1 in the input runs the bound action', { key: '1', ctrlKey: true }, 'input', 'fix_grammar'],
    ['Ctrl+1 in a shortcut field runs nothing', { key: '1', ctrlKey: true }, 'shortcut', null],
  ] as const)('%s', async (_, init, where, expected) => {
    await mount();
    const shortcutField = document.createElement('input');
    shortcutField.className = 'shortcutInput';
    document.body.append(shortcutField);
    const target = where === 'input' ? input() : where === 'shortcut' ? shortcutField : document.body;
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    act(() => {
      target.dispatchEvent(event);
    });
    if (expected) expect(runAction).toHaveBeenCalledWith(expected);
    else expect(runAction).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(expected !== null);
    shortcutField.remove();
  });

  it('a digit with sensitive input runs nothing and keeps its default', async () => {
    await mount();
    fireEvent.change(input(), { target: { value: 'password: hunter22' } });
    expect(screen.getByText(english('panel.sensitiveWarning'))).toBeInTheDocument();
    const event = new KeyboardEvent('keydown', { key: '1', bubbles: true, cancelable: true });
    act(() => {
      document.body.dispatchEvent(event);
    });
    expect(runAction).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(false);
  });
});

describe('events', () => {
  it('"open-with-selection": an empty payload changes nothing; a text fills the input', async () => {
    await mount();
    act(() => core.deliver('open-with-selection', ''));
    expect(input().value).toBe('start text');
    expect(status()).toBe(english('status.clipboardLoaded'));
    act(() => core.deliver('open-with-selection', 'selected words'));
    expect(input().value).toBe('selected words');
    expect(status()).toBe(english('status.selectionReceived'));
  });

  it('"clipboard-self-write": the program\'s own write is not stored by the poll', async () => {
    await mount();
    act(() => core.deliver('clipboard-self-write', 'written by auto-clear'));
    clipboard = 'written by auto-clear';
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(calls('save_history')).toHaveLength(0);
    clipboard = 'a real copy by the user';
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(calls('save_history')).toHaveLength(1);
  });

  it('copying the input marks it seen before writing, so the poll does not store it', async () => {
    await mount();
    fireEvent.change(input(), { target: { value: 'text typed and copied' } });
    fireEvent.click(screen.getByRole('button', { name: english('panel.copyInputLabel') }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(clipboard).toBe('text typed and copied');
    expect(status()).toBe(english('status.copied'));
    expect(calls('save_history')).toHaveLength(0);
    expect(screen.getByRole('button', { name: english('panel.copyInputLabel') }).querySelector('svg')).toHaveClass('lucide-check');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1200);
    });
    expect(screen.getByRole('button', { name: english('panel.copyInputLabel') }).querySelector('svg')).toHaveClass('lucide-copy');
  });

  it('a capture stores the screenshot only while history is on', async () => {
    await mount();
    act(() => context!.onCaptureComplete());
    expect(calls('save_screenshot_history')).toHaveLength(1);
    fireEvent.click(screen.getByRole('switch'));
    act(() => context!.onCaptureComplete());
    expect(calls('save_screenshot_history')).toHaveLength(1);
  });
});

describe('footer word count', () => {
  it.each([
    ['', 0],
    ['   ', 0],
    ['Error: x went wrong', 0],
    ['  three little words ', 3],
    ['one\ntwo\tthree four', 4],
  ])('%j -> %i', (result, count) => {
    expect(resultWordCount(result)).toBe(count);
  });

  it('shows the count only when above 0', async () => {
    await mount();
    act(() => context!.setResult('Error: x'));
    expect(document.querySelector('.footerWords')).toBeNull();
    act(() => context!.setResult('two words'));
    expect(document.querySelector('.footerWords')).toHaveTextContent('2 words');
  });
});

describe('texts follow the language', () => {
  async function mountWith(language: string) {
    const i18n = createI18n(language);
    render(
      <I18nextProvider i18n={i18n}>
        <MainWindow useActionHost={fakeHost} />
      </I18nextProvider>,
    );
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    return i18n;
  }
  const tags = () => [...document.querySelectorAll('.historyTag')].map((e) => e.textContent);

  it.each([
    ['an unedited label is translated', {}, ['Text', 'KI · Zusammenfassen', 'KI · Sprachnotiz']],
    ['an edited label stays the user\'s own', { summarize: { label: 'Kurzfassung', instructions: 'x' } }, ['Text', 'KI · Kurzfassung', 'KI · Sprachnotiz']],
  ])('card tags: %s', async (_, actions, expected) => {
    localStorage.setItem('parvelin:settings', JSON.stringify({ actions }));
    core.invoke.mockImplementation(async (command) => {
      if (command === 'list_history') return [row(3, 'typed'), row(2, 'a summary', { source: 'summarize' }), row(1, 'spoken', { source: 'voice' })];
      if (command === 'read_clipboard_snapshot') return { text: '', sourceApp: null };
      throw `Command ${command} not found`;
    });
    await mountWith('de');
    expect(tags()).toEqual(expected);
  });

  it('a status line set before a language switch reads in the new language', async () => {
    const i18n = await mountWith('en');
    fireEvent.click(screen.getByRole('button', { name: english('panel.copyInputLabel') }));
    await act(async () => {});
    expect(status()).toBe(english('status.copied'));
    await act(async () => {
      await i18n.changeLanguage('de');
    });
    expect(status()).toBe(createI18n('de').t('status.copied'));
    expect(status()).not.toBe(english('status.copied'));
    await act(async () => {
      await i18n.changeLanguage('ru');
    });
    expect(status()).toBe(createI18n('ru').t('status.copied'));
  });

  it('the legacy key migration is said after the start-up clipboard status, not overwritten by it', async () => {
    localStorage.setItem('parvelin:settings', JSON.stringify({ apiKey: 'sk-legacy-key-0000000000000' }));
    let answerClipboard = () => {};
    core.invoke.mockImplementation(async (command) => {
      if (command === 'set_api_key') return null;
      if (command === 'read_clipboard_snapshot') {
        await new Promise<void>((done) => (answerClipboard = done));
        return { text: 'start text', sourceApp: null };
      }
      if (command === 'list_history') return [];
      throw `Command ${command} not found`;
    });
    await mountWith('en');
    expect(calls('set_api_key')).toHaveLength(1);
    await act(async () => {
      answerClipboard();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(status()).toBe(english('status.apiKeyMigrated'));
  });
});
