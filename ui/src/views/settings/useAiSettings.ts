// The operations and state behind the AI and Actions tabs: keys, model lists, the connection
// test, usage reset and the actions' edit, reset, instruction writing, export and import. Made
// once by the main window, so the key check and the Ollama list load at start-up.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { ConfiguredAction } from '../../actions/catalog';
import type { Confirm } from '../../components/ConfirmModal';
import { errorText, hasCore, invokeCommand } from '../../core/bridge';
import { statusMessage, type SetStatus, type StatusLine } from '../../i18n/statusLine';
import type { UpdateSettings } from '../../settings/mainSettings';
import { DefaultActionTexts, type ActionText, type AppSettings } from '../../settings/settings';
import { actionExport, mergeImportedActions, parseActionImport } from './actionFile';
import {
  openAiFallbackModels,
  readOllamaModelCache,
  readOpenAiModelCache,
  writeOllamaModelCache,
  writeOpenAiModelCache,
} from './aiProviders';

export interface AiSettingsContext {
  settings: AppSettings;
  updateSettings: UpdateSettings;
  setStatus: SetStatus;
  confirm: Confirm;
  /** Reloads today's usage after a reset. */
  reloadAiUsage?: () => void;
  /** Told after a key was stored or removed and after the Ollama list changed. */
  onProviderSetupChanged?: () => void;
}

const textList = (answer: unknown): string[] => (Array.isArray(answer) ? answer.filter((m): m is string => typeof m === 'string') : []);

/** The built-in English text of an action, or empty texts for an id outside the catalogue. */
function defaultText(id: string): ActionText {
  return (DefaultActionTexts as Readonly<Record<string, ActionText>>)[id] ?? { label: '', instructions: '' };
}

export function useAiSettings({ settings, updateSettings, setStatus, confirm, reloadAiUsage, onProviderSetupChanged }: AiSettingsContext) {
  const { t } = useTranslation();
  const latest = useRef(settings);
  latest.current = settings;
  const hooks = useRef({ reloadAiUsage, onProviderSetupChanged });
  hooks.current = { reloadAiUsage, onProviderSetupChanged };

  const [hasApiKey, setHasApiKey] = useState(false);
  const hasKeyRef = useRef(false);
  const [availableModels, setAvailableModels] = useState<readonly string[]>(() => readOpenAiModelCache(Date.now()) ?? openAiFallbackModels);
  const [modelFetchStatus, setModelFetchStatus] = useState<StatusLine>('');
  const [ollamaModels, setOllamaModels] = useState<readonly string[]>(() => readOllamaModelCache());
  const [ollamaModelStatus, setOllamaModelStatus] = useState<StatusLine>('');
  const [aiConnectionStatus, setAiConnectionStatus] = useState<StatusLine>('');
  const [actionStatus, setActionStatus] = useState<StatusLine>('');
  const [selectedSettingsAction, setSelectedSettingsAction] = useState('fix_grammar');

  const fail = useCallback((reason: unknown) => setStatus(statusMessage('status.genericError', { detail: errorText(reason) })), [setStatus]);

  // Only the answer for the provider asked last counts, so a slow answer never speaks for another.
  const keyAsk = useRef(0);
  const refreshHasApiKey = useCallback(async () => {
    const asked = ++keyAsk.current;
    let stored = false;
    try {
      stored = (await invokeCommand('has_api_key', { provider: latest.current.provider })) === true;
    } catch {
      stored = false;
    }
    if (asked !== keyAsk.current) return;
    hasKeyRef.current = stored;
    setHasApiKey(stored);
  }, []);

  const refreshOllamaModels = useCallback(async () => {
    setOllamaModelStatus(statusMessage('settings.ai.ollamaLoading'));
    try {
      const models = textList(await invokeCommand('list_ollama_models', { baseUrl: latest.current.ollamaBaseUrl }));
      setOllamaModels(models);
      writeOllamaModelCache(models);
      setOllamaModelStatus(
        models.length === 0 ? statusMessage('settings.ai.ollamaNoModels') : statusMessage('settings.ai.ollamaLoaded', { count: models.length }),
      );
    } catch (reason) {
      setOllamaModels([]);
      setOllamaModelStatus(errorText(reason));
    }
    hooks.current.onProviderSetupChanged?.();
  }, []);

  const refreshOpenAiModels = useCallback(async () => {
    if (!hasKeyRef.current) {
      setModelFetchStatus(statusMessage('status.addOpenAiKeyFirst'));
      return;
    }
    setModelFetchStatus(statusMessage('status.refreshingModels'));
    try {
      const models = textList(await invokeCommand('list_openai_models'));
      if (models.length === 0) {
        setModelFetchStatus(statusMessage('status.noModelsReturned'));
        return;
      }
      setAvailableModels(models);
      writeOpenAiModelCache(models, Date.now());
      setModelFetchStatus(statusMessage('status.modelsLoaded', { count: models.length }));
    } catch (reason) {
      setModelFetchStatus(errorText(reason));
    }
  }, []);

  // At start-up and on every switch of provider.
  const provider = settings.provider;
  useEffect(() => {
    if (!hasCore()) return;
    void refreshHasApiKey();
    if (provider === 'ollama') void refreshOllamaModels();
  }, [provider, refreshHasApiKey, refreshOllamaModels]);

  const chooseProvider = useCallback((id: string) => updateSettings({ provider: id, model: 'auto' }), [updateSettings]);

  const keyChange = useCallback(
    async (change: () => Promise<unknown>, done: StatusLine) => {
      try {
        await change();
        await refreshHasApiKey();
        hooks.current.onProviderSetupChanged?.();
        setStatus(done);
      } catch (reason) {
        fail(reason);
      }
    },
    [refreshHasApiKey, setStatus, fail],
  );

  const saveApiKey = useCallback(
    (key: string) =>
      keyChange(() => invokeCommand('set_api_key', { provider: latest.current.provider, key }), statusMessage('status.apiKeySaved')),
    [keyChange],
  );

  const removeApiKey = useCallback(async () => {
    if (!(await confirm({ message: t('status.confirmRemoveApiKey'), danger: true }))) return;
    await keyChange(() => invokeCommand('delete_api_key', { provider: latest.current.provider }), statusMessage('status.apiKeyRemoved'));
  }, [confirm, t, keyChange]);

  const resetAiUsageToday = useCallback(async () => {
    if (!(await confirm({ message: t('status.confirmResetAiUsage'), danger: true }))) return;
    try {
      await invokeCommand('reset_ai_usage_today');
      hooks.current.reloadAiUsage?.();
      setStatus(statusMessage('status.aiUsageReset'));
    } catch (reason) {
      fail(reason);
    }
  }, [confirm, t, setStatus, fail]);

  const testAiConnection = useCallback(async () => {
    setAiConnectionStatus(statusMessage('status.testingConnection'));
    const s = latest.current;
    try {
      const answer = await invokeCommand('test_ai_connection', { settings: s });
      const text = typeof answer === 'string' ? answer : '';
      setAiConnectionStatus(text);
      setStatus(text);
      if (s.provider === 'openai' && hasKeyRef.current) void refreshOpenAiModels();
      if (s.provider === 'ollama') void refreshOllamaModels();
    } catch (reason) {
      setAiConnectionStatus(errorText(reason));
      fail(reason);
    }
  }, [setStatus, fail, refreshOpenAiModels, refreshOllamaModels]);

  const updateActionConfig = useCallback(
    (id: string, change: Partial<ActionText>) => {
      const actions = latest.current.actions;
      const entry = { ...(actions[id] ?? defaultText(id)), ...change };
      const next = { ...actions, [id]: entry };
      latest.current = { ...latest.current, actions: next };
      updateSettings({ actions: next });
      setActionStatus(statusMessage('status.actionSaved'));
    },
    [updateSettings],
  );

  const resetActionConfig = useCallback(
    (id: string) => {
      updateSettings({ actions: { ...latest.current.actions, [id]: { ...defaultText(id) } } });
      setActionStatus(statusMessage('status.actionReset'));
    },
    [updateSettings],
  );

  const writeActionInstructions = useCallback(
    async (action: ConfiguredAction | undefined) => {
      if (!action) return;
      setActionStatus(statusMessage('status.writingInstructions'));
      try {
        const answer = await invokeCommand('generate_action_instructions', {
          settings: latest.current,
          actionName: action.label,
          actionHint: action.hint,
        });
        updateActionConfig(action.id, { instructions: typeof answer === 'string' ? answer : '' });
        setActionStatus(statusMessage('status.instructionsUpdated'));
      } catch (reason) {
        setActionStatus(errorText(reason));
        fail(reason);
      }
    },
    [updateActionConfig, fail],
  );

  // Written through the save dialog the user answers; a cancelled dialog exports nothing.
  const exportActions = useCallback(async () => {
    const actions = latest.current.actions;
    try {
      const { fileName, contents } = actionExport(actions, new Date());
      const path = await invokeCommand('plugin:dialog|save', {
        options: { title: t('settings.actions.export'), defaultPath: fileName, filters: [{ name: 'JSON', extensions: ['json'] }] },
      });
      if (typeof path !== 'string' || path === '') return;
      await invokeCommand('plugin:fs|write_text_file', { path, contents });
      setActionStatus(statusMessage('status.exportedActions', { count: Object.keys(actions).length }));
    } catch (reason) {
      setActionStatus(`Export failed: ${errorText(reason)}`);
    }
  }, [t]);

  const importActionsFromFile = useCallback(
    async (file: Blob) => {
      let text: string;
      try {
        text = await file.text();
      } catch {
        setActionStatus(statusMessage('status.importFailedRead'));
        return;
      }
      const outcome = parseActionImport(text);
      if (!outcome.ok) {
        setActionStatus(statusMessage(outcome.failure));
        return;
      }
      updateSettings({ actions: mergeImportedActions(latest.current.actions, outcome.actions) });
      setActionStatus(statusMessage('status.importedActions', { count: outcome.count }));
    },
    [updateSettings],
  );

  return {
    hasApiKey,
    availableModels,
    modelFetchStatus,
    ollamaModels,
    ollamaModelStatus,
    aiConnectionStatus,
    actionStatus,
    selectedSettingsAction,
    setSelectedSettingsAction,
    chooseProvider,
    refreshHasApiKey,
    saveApiKey,
    removeApiKey,
    resetAiUsageToday,
    testAiConnection,
    refreshOpenAiModels,
    refreshOllamaModels,
    updateActionConfig,
    resetActionConfig,
    writeActionInstructions,
    exportActions,
    importActionsFromFile,
  };
}

export type AiSettingsActions = ReturnType<typeof useAiSettings>;
