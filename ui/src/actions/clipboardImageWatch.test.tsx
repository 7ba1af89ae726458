// The action area inside the real main window: the clipboard image watch on the poll's cadence,
// the provider set-up banner and the capture events, against a fake core on fake timers.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HistoryItem } from '../core/commands';
import { StorageKeys } from '../settings/settings';
import { installFakeCore, removeFakeCore, type FakeCore } from '../test/fakeCore';
import { WithI18n, english } from '../test/i18nForTests';
import { MainWindow } from '../views/main/MainWindow';
import { useActionHost } from './useActionHost';

const IMAGE_ROW: HistoryItem = {
  id: 7,
  text: 'Screenshot 4×3',
  createdAt: '2026-03-05T14:07:00+00:00',
  sensitive: false,
  source: 'user',
  kind: 'image',
  thumb: 'data:image/png;base64,dGh1bWI=',
  width: 4,
  height: 3,
};

let core: FakeCore;
/** The picture on the fake clipboard: its signature, or null for none. */
let picture: string | null;
let keyStored: boolean;

const calls = (name: string) => core.invoke.mock.calls.filter(([c]) => c === name);
const status = () => document.querySelector('.footerStatus')!.textContent;
const imageButtons = () => [...document.querySelectorAll<HTMLButtonElement>('.imageActionRow .actionChip')];
const textButton = (id: string) => document.querySelector<HTMLButtonElement>(`.actionGrid [data-action-id="${id}"]`);
const shownPicture = () => screen.queryByRole('img', { name: english('panel.sourceImageAlt') });
const tick = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

function storeSettings(patch: Record<string, unknown>) {
  localStorage.setItem(StorageKeys.settings, JSON.stringify(patch));
}

async function mount() {
  render(
    <WithI18n>
      <MainWindow useActionHost={useActionHost} renderSettingsView={({ tab }) => <p>settings on {tab}</p>} />
    </WithI18n>,
  );
  await tick(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  picture = null;
  keyStored = false;
  core = installFakeCore(async (command, args) => {
    switch (command) {
      case 'read_clipboard_snapshot':
        return { text: '', sourceApp: null };
      case 'list_history':
        return [IMAGE_ROW];
      case 'clipboard_has_image_format':
        return picture !== null;
      case 'clipboard_image_preview':
        return picture === null ? null : { dataUrl: `data:image/png;base64,${btoa(picture)}`, signature: picture };
      case 'load_screenshot_to_clipboard':
        picture = `stored-${(args as { id: number }).id}`;
        return null;
      case 'save_screenshot_history':
        return { kept: true, id: 8, reason: null, rowCount: 2 };
      case 'has_api_key':
        return keyStored;
      case 'set_api_key':
        keyStored = true;
        return null;
      case 'get_ai_usage':
        return { day: '2026-03-05', requests: 0, inputTokens: 0, outputTokens: 0 };
      default:
        throw `Command ${command} not found`;
    }
  });
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeCore();
});

describe('clipboard image watch', () => {
  it('a picture that appears is previewed once, enables the image actions and folds the text section', async () => {
    await mount();
    expect(calls('clipboard_has_image_format')).toHaveLength(1); // the forced check at start
    expect(shownPicture()).toBeNull();
    expect(imageButtons().map((b) => b.disabled)).toEqual([true, true, true]);
    expect(imageButtons()[0]).toHaveAttribute('data-tip', english('status.noClipboardImage'));

    picture = 'sig-a';
    await tick(1500);
    expect(shownPicture()).toHaveAttribute('src', `data:image/png;base64,${btoa('sig-a')}`);
    expect(imageButtons().map((b) => b.disabled)).toEqual([false, false, false]);
    const toggle = screen.getByRole('button', { name: english('panel.textActions') });
    expect(toggle).toHaveAttribute('aria-expanded', 'false');
    expect(textButton('summarize')).toBeNull();

    // Unchanged picture: asked again on every tick, previewed only once.
    await tick(3000);
    expect(calls('clipboard_has_image_format')).toHaveLength(4);
    expect(calls('clipboard_image_preview')).toHaveLength(1);

    fireEvent.click(toggle);
    expect(toggle).toHaveAttribute('aria-expanded', 'true');
    expect(textButton('summarize')).not.toBeNull();
    expect(screen.getByRole('textbox', { name: english('panel.textPlaceholder') })).toBeVisible();

    picture = null;
    await tick(1500);
    expect(shownPicture()).toBeNull();
    expect(imageButtons().map((b) => b.disabled)).toEqual([true, true, true]);
    expect(screen.queryByRole('button', { name: english('panel.textActions') })).toBeNull();
  });

  it('a cleared picture stays hidden on focus until a different one arrives', async () => {
    picture = 'sig-a';
    await mount();
    expect(shownPicture()).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: english('panel.clearImageLabel') }));
    expect(shownPicture()).toBeNull();

    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await tick(0);
    expect(calls('clipboard_image_preview')).toHaveLength(2);
    expect(shownPicture()).toBeNull();

    picture = 'sig-b';
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await tick(0);
    expect(shownPicture()).toHaveAttribute('src', `data:image/png;base64,${btoa('sig-b')}`);
  });

  it('picking an image card puts it back on the clipboard and forces the re-check at once', async () => {
    picture = 'sig-a';
    await mount();
    fireEvent.click(screen.getByRole('button', { name: english('panel.clearImageLabel') }));
    const previews = calls('clipboard_image_preview').length;

    fireEvent.click(document.querySelector('.historyCard')!);
    await tick(0);
    expect(calls('load_screenshot_to_clipboard')).toEqual([['load_screenshot_to_clipboard', { id: 7 }]]);
    expect(calls('clipboard_image_preview')).toHaveLength(previews + 1);
    expect(shownPicture()).toHaveAttribute('src', `data:image/png;base64,${btoa('stored-7')}`);
    expect(imageButtons().map((b) => b.disabled)).toEqual([false, false, false]);
  });
});

describe('provider set-up banner', () => {
  it.each([
    ['openai without a key', { provider: 'openai' }, false, 'panel.openaiKeyMissing'],
    ['anthropic without a key', { provider: 'anthropic' }, false, 'panel.anthropicKeyMissing'],
    ['ollama without a known model', { provider: 'ollama' }, false, 'panel.ollamaNotReady'],
    ['openai with a key', { provider: 'openai' }, true, null],
    ['the hosted service, signed out', { provider: 'managed' }, false, null],
  ] as const)('%s', async (_, settings, stored, banner) => {
    storeSettings(settings);
    keyStored = stored;
    picture = 'sig-a';
    await mount();
    fireEvent.click(screen.getByRole('button', { name: english('panel.textActions') }));
    fireEvent.change(screen.getByRole('textbox', { name: english('panel.textPlaceholder') }), {
      target: { value: 'Some words to rewrite.' },
    });

    const link = screen.queryByRole('button', { name: english('panel.openSettingsAi') });
    if (banner === null) {
      expect(link).toBeNull();
      expect(textButton('summarize')).toBeEnabled();
      expect(imageButtons().map((b) => b.disabled)).toEqual([false, false, false]);
      return;
    }
    expect(screen.getByText(english(banner))).toBeInTheDocument();
    expect(textButton('summarize')).toBeDisabled();
    expect(screen.getByRole('button', { name: english('panel.pickTranslationTargetLabel') })).toBeDisabled();
    expect(imageButtons().map((b) => b.disabled)).toEqual([true, true, true]);
    expect(imageButtons()[0]).toHaveAttribute('data-tip', english('panel.setupProviderTip'));

    // A digit runs nothing and keeps its default; the link opens the AI settings.
    const digit = new KeyboardEvent('keydown', { key: '1', bubbles: true, cancelable: true });
    act(() => {
      document.body.dispatchEvent(digit);
    });
    expect(digit.defaultPrevented).toBe(false);
    expect(calls('run_ai_action')).toHaveLength(0);
    fireEvent.click(link!);
    expect(screen.getByText('settings on AI')).toBeInTheDocument();
  });

  it('Ollama with a cached model needs no set-up', async () => {
    storeSettings({ provider: 'ollama' });
    localStorage.setItem(StorageKeys.ollamaModels, '["llama3.2"]');
    await mount();
    expect(screen.queryByRole('button', { name: english('panel.openSettingsAi') })).toBeNull();
  });

  it('a key migrated at start is asked for again and the banner goes', async () => {
    storeSettings({ provider: 'openai', apiKey: 'sk-legacy' });
    await mount();
    await tick(0);
    expect(calls('set_api_key')).toEqual([['set_api_key', { provider: 'openai', key: 'sk-legacy' }]]);
    expect(calls('has_api_key').length).toBeGreaterThanOrEqual(2);
    expect(screen.queryByText(english('panel.openaiKeyMissing'))).toBeNull();
  });
});

describe('capture events', () => {
  it('"capture-complete" re-checks the clipboard, says the size and stores one screenshot', async () => {
    await mount();
    picture = 'grabbed';
    act(() => core.deliver('capture-complete', { width: 1280.4, height: 800 }));
    await tick(0);
    expect(status()).toBe(english('status.captureComplete').replace('{{width}}', '1280').replace('{{height}}', '800'));
    expect(shownPicture()).toHaveAttribute('src', `data:image/png;base64,${btoa('grabbed')}`);
    expect(calls('save_screenshot_history')).toHaveLength(1);

    act(() => core.deliver('capture-complete', { width: 0 }));
    await tick(0);
    expect(status()).toBe(english('status.captureCompleteNoDimensions'));
    expect(calls('save_screenshot_history')).toHaveLength(2);
  });

  it.each([
    ['a reason', 'Screen Recording permission denied', 'Screen Recording permission denied'],
    ['no reason', '', 'Screen capture failed.'],
  ])('"capture-error" with %s', async (_, payload, detail) => {
    await mount();
    act(() => core.deliver('capture-error', payload));
    expect(status()).toBe(english('status.captureFailed').replace('{{detail}}', detail));
  });
});
