import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings, type AppSettings } from '../settings/settings';
import { deferred, installFakeCore, removeFakeCore } from '../test/fakeCore';
import { WithI18n, english, englishStatus } from '../test/i18nForTests';
import { actionMap, configuredActions } from './catalog';
import { useActionRunner, type ActionRunnerOptions } from './useActionRunner';

const en = (key: string) => english(key);
const ACTIONS = actionMap(configuredActions(defaultSettings().actions, en));
const SUMMARIZE = ACTIONS.get('summarize')!;
const SECRET = 'sk-proj-abcdefghijklmnopqrstuvwxyz0123456789ABCDEF';

let calls: [string, unknown][];
let replies: Record<string, (args: unknown) => unknown>;
let status: string[];
let saves: [string, string | undefined][];

beforeEach(() => {
  calls = [];
  status = [];
  saves = [];
  replies = {
    get_ai_usage: () => ({ day: '2026-01-01', requests: 0, inputTokens: 0, outputTokens: 0 }),
    run_ai_action: () => 'The answer',
  };
  installFakeCore(async (command, args) => {
    calls.push([command, args]);
    const reply = replies[command];
    if (!reply) throw `Command ${command} not found`;
    return reply(args);
  });
});
afterEach(() => removeFakeCore());

function settingsWith(patch: Partial<AppSettings>): AppSettings {
  return { ...defaultSettings(), provider: 'openai', model: 'auto', ...patch };
}

function setup(patch: Partial<AppSettings> = {}, extra: Partial<ActionRunnerOptions> = {}) {
  const options: ActionRunnerOptions = {
    settings: settingsWith(patch),
    input: '  Some text to work on.  ',
    actionById: ACTIONS,
    saveHistory: async (text, source) => {
      calls.push(['saveHistory', { text, source }]);
      saves.push([text, source]);
    },
    setStatus: (line) => status.push(englishStatus(line)),
    ...extra,
  };
  const wrapper = ({ children }: { children: ReactNode }) => <WithI18n>{children}</WithI18n>;
  return renderHook((props: ActionRunnerOptions) => useActionRunner(props), { initialProps: options, wrapper });
}

const names = () => calls.map(([name]) => name);
const lastStatus = () => status[status.length - 1];

describe('guards', () => {
  it.each([
    ['empty input', { input: '   \n' }, {}, 'summarize', 'Nothing to process', []],
    ['sensitive input', { input: `key ${SECRET}` }, {}, 'summarize', 'Sensitive text detected. Action blocked.', []],
    ['image action without an image', {}, {}, 'extract_text', 'No image on the clipboard', []],
    [
      'cap reached',
      {},
      { dailyTokenCap: 1000 },
      'summarize',
      "Daily token cap reached (1,000 / 1,000). Increase it in Settings → AI or reset today's stats.",
      ['get_ai_usage'],
    ],
  ])('%s: status only, no action call', async (_name, opts, patch, id, text, expectedCalls) => {
    replies.get_ai_usage = () => ({ requests: 3, inputTokens: 400, outputTokens: 600 });
    const { result } = setup(patch, opts);
    await act(() => result.current.runAction(id));
    expect(status).toEqual([text]);
    expect(names()).toEqual(expectedCalls);
    expect(result.current.phase).toBe('idle');
    expect(result.current.working).toBe(false);
  });

  it('checks the cap against a fresh count, not the copy from before', async () => {
    const { result } = setup({ dailyTokenCap: 1000 });
    await act(() => result.current.refreshAiUsage()); // 0 used
    replies.get_ai_usage = () => ({ requests: 9, inputTokens: 900, outputTokens: 100 }); // another window ran
    await act(() => result.current.runAction('summarize'));
    expect(names()).not.toContain('run_ai_action');
    expect(lastStatus()).toMatch(/^Daily token cap reached \(1,000 \/ 1,000\)/);
  });

  it.each(['ollama', 'managed'])('the cap never applies to %s', async (provider) => {
    replies.get_ai_usage = () => ({ requests: 3, inputTokens: 5000, outputTokens: 5000 });
    const { result } = setup({ provider, dailyTokenCap: 1000 });
    await act(() => result.current.runAction('summarize'));
    expect(names()[0]).toBe('run_ai_action');
    expect(lastStatus()).toBe('Summarize result is ready');
  });
});

describe('a text action', () => {
  it('calls the core, saves input then answer, refreshes usage and warns near the cap', async () => {
    let usage = { requests: 0, inputTokens: 0, outputTokens: 0 };
    replies.get_ai_usage = () => usage;
    replies.run_ai_action = () => {
      usage = { requests: 1, inputTokens: 350, outputTokens: 500 };
      return 'The answer';
    };
    const { result } = setup({ dailyTokenCap: 1000 });
    await act(() => result.current.runAction('summarize'));

    expect(calls).toEqual([
      ['get_ai_usage', {}],
      [
        'run_ai_action',
        {
          action: 'summarize',
          input: '  Some text to work on.  ',
          settings: { provider: 'openai', model: 'auto', translateTo: 'English', ollamaBaseUrl: 'http://localhost:11434' },
          instruction: SUMMARIZE.instructions,
          actionLabel: 'Summarize',
        },
      ],
      ['saveHistory', { text: '  Some text to work on.  ', source: 'user' }],
      ['saveHistory', { text: 'The answer', source: 'summarize' }],
      ['get_ai_usage', {}],
    ]);
    expect(status).toEqual(['Working', "Heads up: 85% of today's token cap used."]);
    expect(result.current.result).toBe('The answer');
    expect(result.current.phase).toBe('done');
    expect(result.current.selectedActionId).toBe('summarize');
    expect(result.current.aiUsage).toEqual({ requests: 1, inputTokens: 350, outputTokens: 500 });
  });

  it('sends the user-edited instruction and label', async () => {
    const edited = { ...defaultSettings().actions, shorten: { label: 'Tighten', instructions: 'Cut it in half.' } };
    const actionById = actionMap(configuredActions(edited, en));
    const { result } = setup({ provider: 'ollama' }, { actionById });
    await act(() => result.current.runAction('shorten'));
    expect(calls[0]![1]).toMatchObject({ action: 'shorten', instruction: 'Cut it in half.', actionLabel: 'Tighten' });
    expect(lastStatus()).toBe('Tighten result is ready');
  });

  it('does not store the answer when AI results are not saved', async () => {
    const { result } = setup({ saveAiResults: false });
    await act(() => result.current.runAction('summarize'));
    expect(saves).toEqual([['  Some text to work on.  ', 'user']]);
  });

  it('goes idle → running → done, with the working flag only while running', async () => {
    const gate = deferred();
    replies.run_ai_action = async () => {
      await gate.promise;
      return 'Later';
    };
    const { result } = setup({ provider: 'ollama' });
    expect(result.current.phase).toBe('idle');
    let run: Promise<void> = Promise.resolve();
    act(() => {
      run = result.current.runAction('summarize');
    });
    await act(async () => {});
    expect(result.current.phase).toBe('running');
    expect(result.current.working).toBe(true);
    await act(async () => {
      gate.resolve();
      await run;
    });
    expect(result.current.phase).toBe('done');
    expect(result.current.working).toBe(false);
  });

  it('two presses in the same tick send one request', async () => {
    const { result } = setup({ provider: 'ollama' });
    await act(() => Promise.all([result.current.runAction('summarize'), result.current.runAction('summarize')]));
    expect(names().filter((n) => n === 'run_ai_action')).toHaveLength(1);
  });

  it('a picked language goes with this run only; the next run uses the setting', async () => {
    const { result } = setup({ provider: 'ollama', translateTo: 'German' });
    await act(() => result.current.runAction('translate', 'French'));
    await act(() => result.current.runAction('translate'));
    const sent = calls.filter(([n]) => n === 'run_ai_action').map(([, a]) => (a as { settings: { translateTo: string } }).settings.translateTo);
    expect(sent).toEqual(['French', 'German']);
  });
});

describe('failures', () => {
  it('shows a core rejection as the error result', async () => {
    replies.run_ai_action = () => {
      throw 'OpenAI request failed with HTTP 401 Unauthorized: Bad key';
    };
    const { result } = setup();
    await act(() => result.current.runAction('summarize'));
    expect(result.current.result).toBe('Error:\nOpenAI request failed with HTTP 401 Unauthorized: Bad key');
    expect(lastStatus()).toBe('Something went wrong: OpenAI request failed with HTTP 401 Unauthorized: Bad key');
    expect(result.current.phase).toBe('error');
    expect(saves).toEqual([]);
    expect(result.current.working).toBe(false);
  });

  it('turns "not signed in" into the sign-in prompt, cleared by the next run', async () => {
    const reload = vi.fn();
    replies.run_ai_action = () => {
      throw 'Parvelin: Not Signed In.';
    };
    const { result } = setup({ provider: 'managed' }, { reloadAccountStatus: reload });
    await act(() => result.current.runAction('summarize'));
    expect(result.current.needsSignIn).toBe(true);
    expect(result.current.result).toBe('');
    expect(lastStatus()).toBe('');
    expect(reload).toHaveBeenCalledTimes(1);

    replies.run_ai_action = () => 'Fine now';
    await act(() => result.current.runAction('summarize'));
    expect(result.current.needsSignIn).toBe(false);
    expect(result.current.result).toBe('Fine now');
  });

  it('a failed history save keeps the answer and says what failed', async () => {
    const { result } = setup({}, {
      saveHistory: async (text, source) => {
        saves.push([text, source]);
        if (source === 'summarize') throw 'database is locked';
      },
    });
    await act(() => result.current.runAction('summarize'));
    expect(result.current.result).toBe('The answer');
    expect(result.current.phase).toBe('done');
    expect(lastStatus()).toBe('Something went wrong: database is locked');
    expect(names().filter((n) => n === 'get_ai_usage')).toHaveLength(2); // the tokens were still spent
  });
});

describe('an image action', () => {
  it('sends the instruction, shows the sent picture and saves the answer', async () => {
    replies.run_image_ai_action = () => ({ result: 'Hello from the picture', thumbnailDataUrl: 'data:image/png;base64,AAAA' });
    const setImageThumbnail = vi.fn();
    const { result } = setup({ provider: 'ollama' }, { hasClipboardImage: true, setImageThumbnail });
    await act(() => result.current.runAction('extract_text'));
    expect(calls[0]).toEqual([
      'run_image_ai_action',
      {
        action: 'extract_text',
        settings: { provider: 'ollama', model: 'auto', translateTo: 'English', ollamaBaseUrl: 'http://localhost:11434' },
        instruction: ACTIONS.get('extract_text')!.instructions,
      },
    ]);
    expect(setImageThumbnail).toHaveBeenLastCalledWith('data:image/png;base64,AAAA');
    expect(saves).toEqual([['Hello from the picture', 'extract_text']]);
  });
});
