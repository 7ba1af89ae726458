import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActionHost } from '../../actions';
import { StorageKeys, type AppSettings } from '../../settings/settings';
import { installFakeCore, removeFakeCore, type FakeCore } from '../../test/fakeCore';
import { WithI18n, english } from '../../test/i18nForTests';
import { MainWindow, type SettingsViewContext } from '../main/MainWindow';
import { aiPanes } from './aiPanes';
import { SettingsView } from './SettingsView';

type Answer = (args: Record<string, unknown>) => unknown;
let core: FakeCore;
let answers: Record<string, Answer>;
let keys: Record<string, boolean>;

async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

async function openTab(tab: 'AI' | 'Actions', stored: Partial<AppSettings> = {}) {
  localStorage.setItem(StorageKeys.settings, JSON.stringify(stored));
  localStorage.setItem(StorageKeys.lastSettingsTab, tab);
  const renderSettingsView = (context: SettingsViewContext) => <SettingsView context={context} extraPanes={aiPanes(context)} />;
  render(
    <WithI18n>
      <MainWindow useActionHost={useActionHost} renderSettingsView={renderSettingsView} />
    </WithI18n>,
  );
  await settle();
  fireEvent.click(screen.getByRole('button', { name: english('panel.settingsTip') }));
  await settle();
}

const calls = (name: string) => core.invoke.mock.calls.filter(([c]) => c === name).map(([, args]) => args);
const stored = () => JSON.parse(localStorage.getItem(StorageKeys.settings)!) as AppSettings;
const footer = () => document.querySelector('.footerStatus')!.textContent;
const button = (key: string) => screen.getByRole('button', { name: english(key) });
const providerButton = (id: string) => document.querySelector<HTMLButtonElement>(`[data-provider="${id}"]`)!;
const keyField = () => document.querySelector<HTMLInputElement>('.apiKeyInput');
const capField = () => document.querySelector<HTMLInputElement>('.tokenCapInput')!;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  localStorage.setItem('parvelin:welcomeTour', '{"dismissed":true}');
  keys = {};
  answers = {
    get_platform: () => 'linux',
    // Signed in to the hosted service, so the settings reopen on the last tab.
    managed_service_configured: () => true,
    has_managed_session: () => true,
    managed_account_status: () => ({ email: 'me@example.com' }),
    read_clipboard_snapshot: () => ({ text: '', sourceApp: null }),
    list_history: () => [],
    get_ai_usage: () => ({ day: '2026-03-01', requests: 1234, inputTokens: 5000, outputTokens: 700 }),
    has_api_key: ({ provider }) => keys[provider as string] === true,
    set_api_key: ({ provider }) => {
      keys[provider as string] = true;
      return null;
    },
    delete_api_key: ({ provider }) => {
      keys[provider as string] = false;
      return null;
    },
  };
  core = installFakeCore(async (name, args) => (answers[name] ? answers[name]((args ?? {}) as Record<string, unknown>) : null));
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeCore();
});

describe('the AI tab', () => {
  it('switching from managed to OpenAI sets Auto, asks for the key and keeps Test Connection off without one', async () => {
    await openTab('AI', { provider: 'managed', model: 'gpt-4o' });
    expect(document.querySelector('[data-section="provider"]')).toBeNull();
    core.invoke.mockClear();
    fireEvent.click(providerButton('openai'));
    await settle();
    expect(stored()).toMatchObject({ provider: 'openai', model: 'auto' });
    expect(calls('has_api_key')).toContainEqual({ provider: 'openai' });
    expect(providerButton('openai')).toHaveAttribute('aria-pressed', 'true');
    expect(button('settings.ai.testConnection')).toBeDisabled();
    expect(document.querySelector('.activeAiStrip')).toHaveAttribute('data-inactive', 'true');

    // Pressing it again only resets the model.
    fireEvent.change(document.querySelector('.modelSelect')!, { target: { value: 'gpt-4.1' } });
    core.invoke.mockClear();
    fireEvent.click(providerButton('openai'));
    await settle();
    expect(stored().model).toBe('auto');
    expect(calls('has_api_key')).toEqual([]);
  });

  it('the strip names a keyed provider as powering the actions only once its key is stored', async () => {
    await openTab('AI', { provider: 'openai' });
    const strip = document.querySelector('.activeAiStrip')!;
    expect(strip).toHaveAttribute('data-inactive', 'true');
    expect(strip.textContent).toBe(english('settings.ai.activeStrip.noneLabel') + english('panel.openaiKeyMissing'));
    fireEvent.change(keyField()!, { target: { value: 'sk-test' } });
    fireEvent.click(button('settings.ai.saveKey'));
    await settle();
    expect(strip).not.toHaveAttribute('data-inactive');
    expect(strip.textContent).toBe(english('settings.ai.activeStrip.label') + 'OpenAI · your key');
  });

  it('without a hosted service offers neither its account nor its provider, and shows OpenAI chosen', async () => {
    answers.managed_service_configured = () => false;
    answers.has_managed_session = () => false;
    await openTab('AI', { provider: 'managed', model: 'auto' });
    expect(document.querySelector('[data-section="account"]')).toBeNull();
    expect(providerButton('managed')).toBeNull();
    expect(document.querySelector('.settingsPane')!.textContent).not.toContain('Parvelin Managed AI');
    expect(screen.queryByRole('button', { name: english('settings.ai.managed.signIn') })).toBeNull();
    expect(providerButton('openai')).toHaveAttribute('aria-pressed', 'true');
    expect(keyField()).not.toBeNull();
    expect(document.querySelector('.activeAiEngine')!.textContent).toBe(english('panel.openaiKeyMissing'));
  });

  it('switching to Ollama loads its models at once and hides the key field', async () => {
    answers.list_ollama_models = () => ['llava:latest', 'llama3.2:latest'];
    await openTab('AI', { provider: 'openai', ollamaBaseUrl: 'http://127.0.0.1:9/' });
    fireEvent.click(providerButton('ollama'));
    await settle();
    expect(calls('list_ollama_models')).toEqual([{ baseUrl: 'http://127.0.0.1:9/' }]);
    expect(keyField()).toBeNull();
    expect(button('settings.ai.testConnection')).toBeEnabled();
    const options = [...document.querySelectorAll('.modelSelect option')].map((o) => o.textContent);
    expect(options).toEqual(['Auto — llava:latest (recommended)', 'llava:latest', 'llama3.2:latest']);
    expect(document.querySelector('.modelStatus')!.textContent).toBe('Loaded 2 models.');
    expect(JSON.parse(localStorage.getItem(StorageKeys.ollamaModels)!)).toEqual(['llava:latest', 'llama3.2:latest']);
  });

  it('a failed Ollama load empties the menu but leaves the cache', async () => {
    localStorage.setItem(StorageKeys.ollamaModels, JSON.stringify(['cached:latest']));
    answers.list_ollama_models = () => {
      throw 'Ollama isn\u2019t running';
    };
    await openTab('AI', { provider: 'ollama' });
    expect(document.querySelector('.modelStatus')!.textContent).toBe('Ollama isn\u2019t running');
    expect([...document.querySelectorAll('.modelSelect option')].map((o) => o.textContent)).toEqual([
      'No models — pull one with `ollama pull llama3.2`',
    ]);
    expect(JSON.parse(localStorage.getItem(StorageKeys.ollamaModels)!)).toEqual(['cached:latest']);
  });

  it('the key field is masked, empties on Save before the save ends, and the key never reaches local storage', async () => {
    let finishSave = () => {};
    answers.set_api_key = ({ provider }) =>
      new Promise((resolve) => {
        finishSave = () => {
          keys[provider as string] = true;
          resolve(null);
        };
      });
    await openTab('AI', { provider: 'anthropic' });
    const field = keyField()!;
    expect(field.type).toBe('password');
    expect(field.placeholder).toBe(english('settings.ai.apiKeyPlaceholderEmpty'));
    expect(button('settings.ai.saveKey')).toBeDisabled();
    fireEvent.change(field, { target: { value: 'sk-ant-secret-123' } });
    fireEvent.click(button('settings.ai.saveKey'));
    expect(keyField()!.value).toBe('');
    expect(calls('set_api_key')).toEqual([{ provider: 'anthropic', key: 'sk-ant-secret-123' }]);
    finishSave();
    await settle();
    expect(footer()).toBe(english('status.apiKeySaved'));
    expect(keyField()!.placeholder).toBe(english('settings.ai.apiKeyPlaceholderStored'));
    expect(screen.getByText(english('settings.ai.keyStored'))).toBeInTheDocument();
    expect(button('settings.ai.testConnection')).toBeEnabled();
    for (let i = 0; i < localStorage.length; i++) expect(localStorage.getItem(localStorage.key(i)!)).not.toContain('sk-ant-secret');
  });

  it('Remove key asks first and removes only on yes', async () => {
    keys.openai = true;
    await openTab('AI', { provider: 'openai' });
    fireEvent.click(button('settings.ai.removeKey'));
    await settle();
    expect(screen.getByText(english('status.confirmRemoveApiKey'))).toBeInTheDocument();
    fireEvent.click(within(document.querySelector('.confirmModal')!).getByRole('button', { name: english('common.ok') }));
    await settle();
    expect(calls('delete_api_key')).toEqual([{ provider: 'openai' }]);
    expect(footer()).toBe(english('status.apiKeyRemoved'));
    expect(screen.queryByText(english('settings.ai.keyStored'))).not.toBeInTheDocument();
  });

  it.each([
    ['12a345', 12345, '12,345'],
    ['', 0, '0'],
    ['10,000,0001', 250000, '250,000'],
  ])('token cap typed %j stores %d and shows %s', async (typed, cap, shown) => {
    await openTab('AI', { provider: 'openai', dailyTokenCap: 250000 });
    fireEvent.change(capField(), { target: { value: typed } });
    expect(stored().dailyTokenCap).toBe(cap);
    expect(capField().value).toBe(shown);
    expect(screen.getByText(english(cap > 0 ? 'settings.ai.tokenCapHint' : 'settings.ai.tokenCapNone'))).toBeInTheDocument();
  });

  it('Refresh models without a key says so and calls nothing; with one it loads and caches the list', async () => {
    await openTab('AI', { provider: 'openai' });
    fireEvent.click(button('settings.ai.refreshModels'));
    await settle();
    expect(document.querySelector('.modelStatus')!.textContent).toBe(english('status.addOpenAiKeyFirst'));
    expect(calls('list_openai_models')).toEqual([]);

    answers.list_openai_models = () => ['o3-mini', 'gpt-4.1-mini'];
    fireEvent.change(keyField()!, { target: { value: 'sk-1' } });
    fireEvent.click(button('settings.ai.saveKey'));
    await settle();
    fireEvent.click(button('settings.ai.refreshModels'));
    await settle();
    expect(document.querySelector('.modelStatus')!.textContent).toBe('Loaded 2 models.');
    expect(document.querySelector('.modelSelect option')!.textContent).toBe('Auto — gpt-4.1-mini (recommended)');
    expect(JSON.parse(localStorage.getItem(StorageKeys.openaiModels)!).models).toEqual(['o3-mini', 'gpt-4.1-mini']);
  });

  it('Test Connection shows the answer and then refreshes the OpenAI list; a failure shows the message', async () => {
    keys.openai = true;
    answers.test_ai_connection = () => 'OpenAI connection OK. 5 models available.';
    answers.list_openai_models = () => ['gpt-4o'];
    await openTab('AI', { provider: 'openai', model: 'gpt-4o' });
    fireEvent.click(button('settings.ai.testConnection'));
    await settle();
    expect(calls('test_ai_connection')[0]).toMatchObject({ settings: { provider: 'openai', model: 'gpt-4o' } });
    expect(document.querySelector('.connectionStatus')!.textContent).toBe('OpenAI connection OK. 5 models available.');
    expect(footer()).toBe('OpenAI connection OK. 5 models available.');
    expect(calls('list_openai_models')).toHaveLength(1);

    answers.test_ai_connection = () => {
      throw 'OpenAI request failed with HTTP 401 Unauthorized: bad key';
    };
    fireEvent.click(button('settings.ai.testConnection'));
    await settle();
    expect(document.querySelector('.connectionStatus')!.textContent).toBe('OpenAI request failed with HTTP 401 Unauthorized: bad key');
    expect(footer()).toBe('Something went wrong: OpenAI request failed with HTTP 401 Unauthorized: bad key');
  });

  it('shows today\u2019s usage grouped and reloads it after a confirmed reset', async () => {
    await openTab('AI', { provider: 'managed' });
    const figures = () => [...document.querySelectorAll('.statsFigures dd')].map((d) => d.textContent);
    expect(figures()).toEqual(['1,234', '5,000', '700', '5,700']);
    answers.get_ai_usage = () => ({ day: '2026-03-01', requests: 0, inputTokens: 0, outputTokens: 0 });
    fireEvent.click(button('settings.ai.resetShort'));
    await settle();
    fireEvent.click(within(document.querySelector('.confirmModal')!).getByRole('button', { name: english('common.ok') }));
    await settle();
    expect(calls('reset_ai_usage_today')).toHaveLength(1);
    expect(figures()).toEqual(['0', '0', '0', '0']);
    expect(footer()).toBe(english('status.aiUsageReset'));
  });
});

describe('the Actions tab', () => {
  const chooseFile = async (text: string) => {
    const chooser = screen.getByTestId<HTMLInputElement>('actionImportChooser');
    fireEvent.change(chooser, { target: { files: [new File([text], 'actions.json', { type: 'application/json' })] } });
    await settle();
    return chooser;
  };
  const actionStatus = () => document.querySelector('.actionStatus')!.textContent;

  it('imports a valid file over the stored actions, keeps unknown ids, and empties the chooser', async () => {
    await openTab('Actions', { actions: { shorten: { label: 'Short', instructions: 'Old.' } } });
    const file = {
      version: 1,
      actions: {
        shorten: { label: 'Shorter', instructions: 'Cut it.' },
        expand: { label: 'Longer', instructions: 'Grow it.' },
        my_action: { label: 'Mine', instructions: 'Do mine.' },
      },
    };
    const chooser = await chooseFile(JSON.stringify(file));
    expect(actionStatus()).toBe('Imported 3 action(s).');
    expect(stored().actions).toMatchObject(file.actions);
    expect(stored().actions.fix_grammar).toBeDefined();
    expect(chooser.value).toBe('');
  });

  it.each<[string, Blob | { text: () => Promise<string> }, string]>([
    ['a refused file', new File(['{"version":2,"actions":{}}'], 'a.json'), 'Import failed: unsupported file format.'],
    ['an unreadable file', { text: () => Promise.reject(new Error('EIO')) }, "Import failed: couldn't read file."],
  ])('reports %s and leaves the settings alone', async (_, file, shown) => {
    await openTab('Actions');
    const before = localStorage.getItem(StorageKeys.settings);
    fireEvent.change(screen.getByTestId('actionImportChooser'), { target: { files: [file] } });
    await settle();
    expect(actionStatus()).toBe(shown);
    expect(localStorage.getItem(StorageKeys.settings)).toBe(before);
  });

  it('exports through the save dialog to the chosen path', async () => {
    vi.setSystemTime(new Date('2026-03-01T23:30:00.000Z'));
    answers['plugin:dialog|save'] = () => '/home/me/actions.json';
    await openTab('Actions', { actions: { shorten: { label: 'Shorter', instructions: 'Cut it.' } } });
    fireEvent.click(button('settings.actions.export'));
    await settle();
    expect(calls('plugin:dialog|save')).toEqual([
      { options: { title: english('settings.actions.export'), defaultPath: 'parvelin-actions-2026-03-01.json', filters: [{ name: 'JSON', extensions: ['json'] }] } },
    ]);
    const [write] = calls('plugin:fs|write_text_file') as { path: string; contents: string }[];
    expect(write!.path).toBe('/home/me/actions.json');
    const file = JSON.parse(write!.contents);
    expect(file).toEqual({ version: 1, exportedAt: '2026-03-01T23:30:00.000Z', actions: stored().actions });
    expect(actionStatus()).toBe(`Exported ${Object.keys(stored().actions).length} action(s).`);
  });

  it.each<[string, Answer, Answer, string]>([
    ['a cancelled dialog writes nothing', () => null, () => null, ''],
    ['a failed write', () => '/x.json', () => Promise.reject('Permission denied'), 'Export failed: Permission denied'],
  ])('%s', async (_, save, write, shown) => {
    answers['plugin:dialog|save'] = save;
    answers['plugin:fs|write_text_file'] = write;
    await openTab('Actions');
    fireEvent.click(button('settings.actions.export'));
    await settle();
    expect(actionStatus()).toBe(shown);
    if (shown === '') expect(calls('plugin:fs|write_text_file')).toEqual([]);
  });

  it('warns about instructions over 2,000 characters only', async () => {
    await openTab('Actions');
    const box = document.querySelector<HTMLTextAreaElement>('.instructionBox')!;
    fireEvent.change(box, { target: { value: 'x'.repeat(2000) } });
    expect(document.querySelector('.instructionsWarning')).toBeNull();
    expect(stored().actions.fix_grammar!.instructions).toHaveLength(2000);
    expect(actionStatus()).toBe(english('status.actionSaved'));
    fireEvent.change(box, { target: { value: 'x'.repeat(2001) } });
    expect(document.querySelector('.instructionsWarning')!.textContent).toMatch(/^2,001 chars/);
  });

  it('Suggest with AI stores the answer; Reset asks and restores the built-in text', async () => {
    answers.generate_action_instructions = () => 'Fix only typos.';
    await openTab('Actions', { provider: 'openai' });
    fireEvent.click(document.querySelector('[data-action-id="shorten"]')!);
    fireEvent.click(button('settings.actions.suggestWithAi'));
    await settle();
    expect(calls('generate_action_instructions')[0]).toMatchObject({
      settings: { provider: 'openai' },
      actionName: english('actions.shorten.label'),
      actionHint: english('actions.shorten.hint'),
    });
    expect(stored().actions.shorten!.instructions).toBe('Fix only typos.');
    expect(actionStatus()).toBe(english('status.instructionsUpdated'));

    fireEvent.click(button('settings.actions.reset'));
    await settle();
    expect(screen.getByText(`Reset "${english('actions.shorten.label')}" to its default instructions?`)).toBeInTheDocument();
    fireEvent.click(within(document.querySelector('.confirmModal')!).getByRole('button', { name: english('common.ok') }));
    await settle();
    expect(stored().actions.shorten!.instructions).toBe(english('actions.shorten.instructions'));
    expect(actionStatus()).toBe(english('status.actionReset'));
  });
});
