// The AI tab's fixed tables (providers, model lists), the model-list caches in local storage and
// the model menu's contents.
import { readOllamaModelCache } from '../../actions/useProviderSetup';
import type { TranslationKey } from '../../i18n/keys';
import { OPENAI_MODELS_TTL_MS, StorageKeys } from '../../settings/settings';

export { readOllamaModelCache };

export interface AiProvider {
  id: string;
  hintKey: TranslationKey;
}

/** The providers offered, in display order ("mock" belongs to the page running without the core). */
export const AiProviders: readonly AiProvider[] = [
  { id: 'managed', hintKey: 'settings.ai.providerHint.managed' },
  { id: 'openai', hintKey: 'settings.ai.providerHint.openai' },
  { id: 'anthropic', hintKey: 'settings.ai.providerHint.anthropic' },
  { id: 'ollama', hintKey: 'settings.ai.providerHint.ollama' },
];

export const openAiFallbackModels: readonly string[] = ['gpt-4o-mini', 'gpt-4o', 'gpt-4.1-mini', 'gpt-4.1', 'o4-mini', 'o3-mini'];
export const openAiAutoPreference: readonly string[] = ['gpt-4o-mini', 'gpt-4.1-mini', 'gpt-4o', 'gpt-4.1', 'o4-mini'];
export const anthropicModels: readonly string[] = ['claude-sonnet-4-6', 'claude-opus-4-8', 'claude-haiku-4-5-20251001'];

/** Providers whose key lives in the keyring. */
export const keyedProvider = (provider: string): boolean => provider !== 'ollama';

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The cached OpenAI list when it is readable and at most a day old, else null. */
export function readOpenAiModelCache(now: number, store: Storage | null = safeStorage()): string[] | null {
  try {
    const parsed: unknown = JSON.parse(store?.getItem(StorageKeys.openaiModels) ?? 'null');
    if (typeof parsed !== 'object' || parsed === null) return null;
    const { fetchedAt, models } = parsed as Record<string, unknown>;
    if (typeof fetchedAt !== 'number' || !Number.isFinite(fetchedAt) || !Array.isArray(models)) return null;
    if (now - fetchedAt > OPENAI_MODELS_TTL_MS) return null;
    return models.filter((m): m is string => typeof m === 'string');
  } catch {
    return null;
  }
}

// A full or refused storage only costs the cache.
function store(key: string, value: unknown, storage: Storage | null): void {
  try {
    storage?.setItem(key, JSON.stringify(value));
  } catch {
    // the menu keeps the list for this page's life
  }
}

export function writeOpenAiModelCache(models: readonly string[], now: number, storage: Storage | null = safeStorage()): void {
  store(StorageKeys.openaiModels, { fetchedAt: now, models }, storage);
}

export function writeOllamaModelCache(models: readonly string[], storage: Storage | null = safeStorage()): void {
  store(StorageKeys.ollamaModels, models, storage);
}

export interface ModelLists {
  openAi: readonly string[];
  ollama: readonly string[];
}

/** The model ids the menu offers after its Auto option. */
export function modelOptions(provider: string, lists: ModelLists): readonly string[] {
  if (provider === 'anthropic') return anthropicModels;
  if (provider === 'ollama') return lists.ollama;
  return lists.openAi;
}

/** The model Auto stands for, or null for Ollama without installed models. */
export function autoModelFor(provider: string, lists: ModelLists): string | null {
  if (provider === 'anthropic') return 'claude-sonnet-4-6';
  if (provider === 'ollama') return lists.ollama[0] ?? null;
  return openAiAutoPreference.find((m) => lists.openAi.includes(m)) ?? lists.openAi[0] ?? 'gpt-4o-mini';
}

export function autoOptionLabel(provider: string, lists: ModelLists): string {
  const model = autoModelFor(provider, lists);
  return model === null ? 'No models — pull one with `ollama pull llama3.2`' : `Auto — ${model} (recommended)`;
}

export const MAX_DAILY_TOKEN_CAP = 10_000_000;

/** The cap an edit of the token cap field stores: its digits (none is 0), or null above the maximum. */
export function tokenCapFromInput(text: string): number | null {
  const digits = text.replace(/[^0-9]/g, '');
  const value = digits === '' ? 0 : Number(digits);
  return value <= MAX_DAILY_TOKEN_CAP ? value : null;
}
