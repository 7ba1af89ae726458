import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { StorageKeys } from '../../settings/settings';
import { installFakeCore, removeFakeCore, type FakeCore } from '../../test/fakeCore';
import { WithI18n, english } from '../../test/i18nForTests';
import { ImagePalette, paletteReady } from './ImagePalette';

let core: FakeCore;
let replies: Record<string, (args: unknown) => unknown>;

beforeEach(() => {
  localStorage.clear();
  replies = {
    clipboard_image_preview: () => ({ dataUrl: 'data:image/png;base64,AAAA', signature: 'sig-1' }),
    has_api_key: () => false,
    get_ai_usage: () => ({ day: '2026-12-17', requests: 3, inputTokens: 10000, outputTokens: 2500 }),
    run_image_ai_action: () => ({ result: 'Text from the picture' }),
  };
  core = installFakeCore(async (command, args) => {
    const reply = replies[command];
    return reply ? reply(args) : null;
  });
});
afterEach(() => removeFakeCore());

function storeSettings(patch: Record<string, unknown>) {
  localStorage.setItem(StorageKeys.settings, JSON.stringify(patch));
}

async function mount() {
  await act(async () => {
    render(
      <WithI18n>
        <ImagePalette />
      </WithI18n>,
    );
  });
}

const calls = (name: string) => core.invoke.mock.calls.filter(([c]) => c === name).map(([, a]) => a);
const action = (key: string) => screen.getByRole('button', { name: english(`overlay.imagePalette.${key}`) });

it.each([
  ['managed', false, true],
  ['ollama', false, true],
  ['openai', true, true],
  ['anthropic', false, false],
  ['other', true, false],
])('provider %s with key %s: ready %s', (provider, key, ready) => {
  expect(paletteReady(provider, key)).toBe(ready);
});

it('anthropic without a key: actions disabled with the setup hint', async () => {
  storeSettings({ provider: 'anthropic' });
  await mount();
  expect(calls('has_api_key')).toEqual([{ provider: 'anthropic' }]);
  expect(action('extractTextLabel')).toBeDisabled();
  expect(screen.getByText(english('overlay.imagePalette.needsSetupHint'))).toBeTruthy();
});

it('managed: actions enabled without asking for a key; a run sends no instruction', async () => {
  storeSettings({ provider: 'managed', model: 'm1' });
  await mount();
  expect(calls('has_api_key')).toEqual([]);
  await act(async () => fireEvent.click(action('describeImageLabel')));
  const [sent] = calls('run_image_ai_action') as [{ action: string; settings: Record<string, unknown> }];
  expect(sent.action).toBe('describe_image');
  expect(Object.keys(sent)).toEqual(['action', 'settings']);
  expect(sent.settings).toMatchObject({ provider: 'managed', model: 'm1' });
  expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('Text from the picture');
  await act(async () => fireEvent.click(screen.getByRole('button', { name: english('overlay.imagePalette.copyButton') })));
  expect(calls('write_clipboard')).toEqual([{ text: 'Text from the picture' }]);
  expect(calls('image_palette_hide')).toHaveLength(1);
});

it('the daily cap stops an OpenAI run with grouped figures', async () => {
  storeSettings({ provider: 'openai', dailyTokenCap: 10000 });
  replies.has_api_key = () => true;
  await mount();
  await act(async () => fireEvent.click(action('extractTextLabel')));
  expect(calls('run_image_ai_action')).toEqual([]);
  expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe(
    english('status.dailyCapReached').replace('{{used}}', '12,500').replace('{{cap}}', '10,000'),
  );
  expect(screen.queryByRole('button', { name: english('overlay.imagePalette.copyButton') })).toBeNull();
});

it('a focus with a new image signature drops the result; the same signature keeps it', async () => {
  storeSettings({ provider: 'ollama' });
  await mount();
  await act(async () => fireEvent.click(action('extractTextLabel')));
  expect(screen.getByRole('textbox')).toBeTruthy();
  await act(async () => fireEvent.focus(window));
  expect(screen.getByRole('textbox')).toBeTruthy();
  replies.clipboard_image_preview = () => ({ dataUrl: 'data:image/png;base64,BBBB', signature: 'sig-2' });
  await act(async () => fireEvent.focus(window));
  expect(screen.queryByRole('textbox')).toBeNull();
  expect(action('extractTextLabel')).toBeEnabled();
});

it('Escape hides the palette; resizes ask for width 340 and whole heights', async () => {
  await mount();
  fireEvent.keyDown(window, { key: 'Escape' });
  expect(calls('image_palette_hide')).toHaveLength(1);
  const sizes = calls('image_palette_resize') as { width: number; height: number }[];
  expect(sizes.length).toBeGreaterThan(0);
  for (const s of sizes) {
    expect(s.width).toBe(340);
    expect(Number.isInteger(s.height)).toBe(true);
  }
});

it('the display switch stores the density and shows icons only', async () => {
  await mount();
  await act(async () => fireEvent.click(screen.getByRole('button', { name: english('actionDisplay.paletteIconsOnly') })));
  expect(JSON.parse(localStorage.getItem(StorageKeys.settings)!).paletteActionDisplay).toBe('icon');
  expect(action('extractTextLabel').textContent).toBe('');
});

it('a result too large to lay out shows its size; Copy takes all of it', async () => {
  const answer = 'z'.repeat(300_000);
  storeSettings({ provider: 'managed' });
  replies.run_image_ai_action = () => ({ result: answer });
  await mount();
  await act(async () => fireEvent.click(action('describeImageLabel')));
  expect(screen.queryByRole('textbox')).toBeNull();
  expect(screen.getByRole('note')).toHaveTextContent(english('panel.largeResult').replace('{{size}}', '300 kB'));
  await act(async () => fireEvent.click(screen.getByRole('button', { name: english('overlay.imagePalette.copyButton') })));
  expect((calls('write_clipboard') as { text: string }[])[0]?.text === answer).toBe(true);
});
