import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings, type AppSettings } from '../settings/settings';
import { installFakeCore, removeFakeCore } from '../test/fakeCore';
import { WithI18n, english, englishStatus } from '../test/i18nForTests';
import { actionMap, configuredActions } from './catalog';
import { ResultPanel, type ResultPanelProps } from './ResultPanel';
import { useActionRunner } from './useActionRunner';

const ACTIONS = actionMap(configuredActions(defaultSettings().actions, (k) => k));

function panel(props: Partial<ResultPanelProps>) {
  const all: ResultPanelProps = {
    result: '',
    working: false,
    needsSignIn: false,
    selectedAction: ACTIONS.get('fix_grammar'),
    onRegenerate: () => {},
    onCopy: () => {},
    ...props,
  };
  return render(
    <WithI18n>
      <ResultPanel {...all} />
    </WithI18n>,
  );
}

describe('the result panel', () => {
  it.each([
    [{ working: true, result: 'old' }, 'warn', 'Working…'],
    [{ result: 'Error:\nboom' }, 'broken', 'Error'],
    [{ result: 'Done text' }, 'ok', 'Ready'],
    [{ result: '' }, 'idle', null],
  ])('status of %o', (props, tone, label) => {
    const { container } = panel(props);
    const dot = container.querySelector('.resultStatus')!;
    expect(dot.getAttribute('data-tone')).toBe(tone);
    expect(container.querySelector('.resultStatusLabel')?.textContent ?? null).toBe(label);
  });

  it('a result too large to lay out shows its size; Copy still takes it', () => {
    const onCopy = vi.fn();
    const { container } = panel({ result: 'é'.repeat(1_000_000), onCopy });
    expect(container.querySelector('pre')).toBeNull();
    expect(screen.getByRole('note')).toHaveTextContent(english('panel.largeResult').replace('{{size}}', '2 MB'));
    fireEvent.click(screen.getByRole('button', { name: /^Copy$/ }));
    expect(onCopy).toHaveBeenCalledTimes(1);
  });

  it('shows the placeholder and disables the buttons without a result', () => {
    panel({});
    expect(screen.getByText('Choose an action to generate clipboard-ready text.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Regenerate/ })).toBeDisabled();
    expect(screen.getByRole('button', { name: /^Copy$/ })).toBeDisabled();
  });

  it('offers paste-back and sign-in only when they are wired', () => {
    panel({ result: 'x' });
    expect(screen.queryByRole('button', { name: /Copy & Paste/ })).toBeNull();
    panel({ result: 'x', onCopyAndPaste: () => {} });
    expect(screen.getByRole('button', { name: /Copy & Paste/ })).toBeEnabled();
  });

  it('shows only the sign-in prompt when an account is needed', () => {
    const onSignIn = vi.fn();
    panel({ needsSignIn: true, result: 'x', onSignIn });
    expect(screen.getByText('Sign in to run AI actions')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Copy/ })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(onSignIn).toHaveBeenCalledTimes(1);
  });

  it('shows a provider answer as text, never as markup', () => {
    const { container } = panel({ result: '<img src=x onerror=alert(1)>' });
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('pre')!.textContent).toBe('<img src=x onerror=alert(1)>');
  });
});

describe('copying a result', () => {
  let calls: [string, unknown][];
  let status: string[];
  let marked: string[];
  let pasteBack: () => unknown;

  beforeEach(() => {
    calls = [];
    status = [];
    marked = [];
    pasteBack = () => null;
    installFakeCore(async (command, args) => {
      calls.push([command, args]);
      if (command === 'run_ai_action') return 'Fixed text';
      if (command === 'popup_paste_back') return pasteBack();
      return null;
    });
  });
  afterEach(() => removeFakeCore());

  function Host({ settings }: { settings: AppSettings }) {
    const runner = useActionRunner({
      settings,
      input: 'teh text',
      actionById: ACTIONS,
      saveHistory: async () => {},
      setStatus: (s) => status.push(englishStatus(s)),
      markOwnClipboardText: (text) => marked.push(text),
    });
    return (
      <>
        <button type="button" onClick={() => void runner.runAction('fix_grammar')}>
          run
        </button>
        <ResultPanel
          result={runner.result}
          working={runner.working}
          needsSignIn={runner.needsSignIn}
          selectedAction={ACTIONS.get(runner.selectedActionId)}
          onRegenerate={() => void runner.runAction(runner.selectedActionId)}
          onCopy={() => void runner.copyResult()}
          onCopyAndPaste={() => void runner.copyAndPasteResult()}
        />
      </>
    );
  }

  async function runThenClick(name: RegExp, settings: Partial<AppSettings> = {}) {
    render(
      <WithI18n>
        <Host settings={{ ...defaultSettings(), provider: 'ollama', ...settings }} />
      </WithI18n>,
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'run' })));
    calls.length = 0;
    await act(async () => fireEvent.click(screen.getByRole('button', { name })));
  }

  it('Copy writes the result, marks it as our own and arms auto-clear when on', async () => {
    await runThenClick(/^Copy$/, { clipboardClearSeconds: 30 });
    expect(marked).toEqual(['Fixed text']);
    expect(calls).toEqual([
      ['write_clipboard', { text: 'Fixed text' }],
      ['note_clipboard_copy', {}],
    ]);
    expect(status.at(-1)).toBe('Copied');
  });

  it('Copy without auto-clear only writes', async () => {
    await runThenClick(/^Copy$/);
    expect(calls.map(([c]) => c)).toEqual(['write_clipboard']);
  });

  it.each([
    ['succeeds', () => null, ['popup_paste_back'], 'Pasted to source app'],
    [
      'has no source app',
      () => {
        throw 'no source app captured';
      },
      ['popup_paste_back', 'write_clipboard'],
      "Copied to clipboard — couldn't auto-paste (no source window seen yet; focus an external app first)",
    ],
    [
      'fails otherwise',
      () => {
        throw 'xdotool died';
      },
      ['popup_paste_back'],
      'Copied (paste failed: xdotool died)',
    ],
  ])('Copy & Paste when paste-back %s', async (_name, reply, commands, text) => {
    pasteBack = reply;
    await runThenClick(/Copy & Paste/);
    expect(calls.map(([c]) => c)).toEqual(commands);
    expect(status.at(-1)).toBe(text);
  });

  it('Regenerate runs the selected action again', async () => {
    await runThenClick(/Regenerate/);
    expect(calls[0]).toEqual(['run_ai_action', expect.objectContaining({ action: 'fix_grammar', input: 'teh text' })]);
  });
});
