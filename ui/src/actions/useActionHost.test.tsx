import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { HistoryCapture } from '../history/useHistoryCapture';
import { defaultSettings, StorageKeys } from '../settings/settings';
import { installFakeCore, removeFakeCore } from '../test/fakeCore';
import { WithI18n } from '../test/i18nForTests';
import type { ActionHostContext } from './actionHost';
import { useActionHost } from './useActionHost';

let calls: string[];
let pasted: unknown[];
const lastClipboardRef = { current: '' };
const saveHistory = vi.fn(async () => ({ kept: true, id: 1, reason: null, rowCount: 1 }));

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(StorageKeys.ollamaModels, '["llama3.2"]');
  calls = [];
  pasted = [];
  lastClipboardRef.current = '';
  saveHistory.mockClear();
  installFakeCore(async (command, args) => {
    calls.push(command);
    if (command === 'popup_paste_back') pasted.push(args);
    if (command === 'run_ai_action') return 'Shorter.';
    if (command === 'get_ai_usage') return { requests: 0, inputTokens: 0, outputTokens: 0 };
    if (command === 'clipboard_has_image_format') return false;
    return null;
  });
});
afterEach(() => removeFakeCore());

function Window() {
  const [result, setResult] = useState('');
  const context = {
    settings: { ...defaultSettings(), provider: 'ollama' },
    updateSettings: () => {},
    input: 'A long text to shorten.',
    setInput: () => {},
    result,
    setResult,
    setStatus: () => {},
    confirm: async () => false,
    inputSensitive: false,
    capture: { lastClipboardRef, saveHistory } as unknown as HistoryCapture,
    onCaptureComplete: () => {},
    openAiSettings: () => {},
    openSignIn: () => {},
    reloadAccountStatus: () => {},
  } satisfies ActionHostContext;
  const host = useActionHost(context);
  return (
    <>
      <button type="button" onClick={() => setResult('')}>
        clear
      </button>
      {host.actionsArea}
      {host.resultPanel}
    </>
  );
}

it('runs into the window\'s result, stores through its history, copies as its own write and pastes back', async () => {
  render(
    <WithI18n>
      <Window />
    </WithI18n>,
  );
  await act(async () => {});
  expect(calls.sort()).toEqual(['clipboard_has_image_format', 'get_ai_usage', 'get_platform', 'managed_service_configured']);
  await act(async () => fireEvent.click(document.querySelector('[data-action-id="shorten"]')!));
  expect(screen.getByText('Shorter.')).toBeInTheDocument();
  expect(saveHistory.mock.calls).toEqual([
    ['A long text to shorten.', 'user'],
    ['Shorter.', 'shorten'],
  ]);
  await act(async () => fireEvent.click(screen.getByRole('button', { name: /^Copy$/ })));
  expect(lastClipboardRef.current).toBe('Shorter.');
  expect(calls.at(-1)).toBe('write_clipboard');
  // The window's panel offers paste-back into the application it was summoned over.
  await act(async () => fireEvent.click(screen.getByRole('button', { name: /Copy & Paste/ })));
  expect(pasted).toEqual([{ text: 'Shorter.' }]);

  fireEvent.click(screen.getByRole('button', { name: 'clear' }));
  expect(screen.getByRole('button', { name: /^Copy$/ })).toBeDisabled();
});
