// Whether the chosen provider still needs setting up before actions can run: a direct provider
// without a stored key, or Ollama without a known model. The hosted service never does here:
// signed out, its run answers "not signed in" and the result panel asks to sign in.
import { useCallback, useEffect, useRef, useState } from 'react';
import { hasCore, invokeCommand } from '../core/bridge';
import { StorageKeys } from '../settings/settings';

const KEYED_PROVIDERS: ReadonlySet<string> = new Set(['openai', 'anthropic']);

/** The cached Ollama model names (written by the AI settings), or none when unreadable. */
export function readOllamaModelCache(store: Storage | null = safeStorage()): string[] {
  try {
    const parsed: unknown = JSON.parse(store?.getItem(StorageKeys.ollamaModels) ?? 'null');
    return Array.isArray(parsed) ? parsed.filter((m): m is string => typeof m === 'string') : [];
  } catch {
    return [];
  }
}

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export interface ProviderSetup {
  needsProviderSetup: boolean;
  /** Asks the keychain again (after a key was stored or migrated). */
  refreshProviderSetup: () => void;
}

export function useProviderSetup(provider: string): ProviderSetup {
  // null until the keychain answered for this provider: no banner flashes while it is asked.
  const [hasKey, setHasKey] = useState<{ provider: string; stored: boolean } | null>(null);
  const [ollamaModels, setOllamaModels] = useState(() => readOllamaModelCache());
  const request = useRef(0);

  const refreshProviderSetup = useCallback(() => {
    const asked = ++request.current;
    if (provider === 'ollama') setOllamaModels(readOllamaModelCache());
    if (!KEYED_PROVIDERS.has(provider) || !hasCore()) return;
    const settle = (stored: boolean) => {
      if (asked === request.current) setHasKey({ provider, stored });
    };
    invokeCommand('has_api_key', { provider }).then(
      (answer) => settle(answer === true),
      () => settle(false),
    );
  }, [provider]);

  useEffect(refreshProviderSetup, [refreshProviderSetup]);

  let needsProviderSetup = false;
  if (provider === 'ollama') needsProviderSetup = ollamaModels.length === 0;
  else if (KEYED_PROVIDERS.has(provider)) needsProviderSetup = hasKey?.provider === provider && !hasKey.stored;
  return { needsProviderSetup, refreshProviderSetup };
}
