// The main window's live settings: the only writer of everything but the palettes' density.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { errorText, hasCore, invokeCommand } from '../core/bridge';
import {
  isFirstRun,
  loadSettings,
  mergeSettingsPatch,
  readLegacyApiKey,
  saveSettings,
  type AppSettings,
} from './settings';

export type UpdateSettings = (patch: Partial<AppSettings>) => void;

/**
 * Holds the live copy and writes it synchronously on every change, so the stored value is
 * current before any event about the change is sent.
 */
export class MainSettingsStore {
  /** Whether nothing was stored when the window started (noted before its first write). */
  readonly firstRun: boolean;
  /** The text of the last failed write, null after a good one. */
  writeError: string | null = null;
  private live: AppSettings;
  // A legacy key read before the first write and kept stored until the keychain holds it.
  private pendingApiKey: string | null;
  private started = false;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly storage: Storage | null = window.localStorage) {
    this.firstRun = isFirstRun(storage);
    this.pendingApiKey = readLegacyApiKey(storage);
    this.live = loadSettings(storage);
  }

  get settings(): AppSettings {
    return this.live;
  }

  /** The write right after start, then the legacy key migration. Runs once. */
  start(onApiKeyMigrated?: () => void): void {
    if (this.started) return;
    this.started = true;
    this.save();
    void this.migrateLegacyApiKey().then((moved) => {
      if (moved) onApiKeyMigrated?.();
    });
  }

  readonly update: UpdateSettings = (patch) => {
    this.live = mergeSettingsPatch(this.live, patch);
    this.save();
    for (const listener of [...this.listeners]) listener();
  };

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Hands a stored legacy key to the keychain; on success it leaves storage with this write. */
  async migrateLegacyApiKey(): Promise<boolean> {
    const key = this.pendingApiKey;
    if (!key || !hasCore()) return false;
    try {
      await invokeCommand('set_api_key', { provider: 'openai', key });
    } catch {
      return false; // stays stored for the next start; never shown or logged
    }
    this.pendingApiKey = null;
    this.save();
    return true;
  }

  private save(): void {
    try {
      saveSettings(this.live, this.storage, this.pendingApiKey);
      this.writeError = null;
    } catch (reason) {
      this.writeError = errorText(reason);
      console.error(`[settings] write failed: ${this.writeError}`);
    }
  }
}

export interface MainSettings {
  settings: AppSettings;
  updateSettings: UpdateSettings;
  firstRun: boolean;
  writeError: string | null;
}

/** The main window's settings for the life of its view; stores at start and on every change. */
export function useMainSettings(options: { onApiKeyMigrated?: () => void; storage?: Storage | null } = {}): MainSettings {
  const [store] = useState(() => new MainSettingsStore(options.storage === undefined ? window.localStorage : options.storage));
  const settings = useSyncExternalStore(store.subscribe, () => store.settings);
  const { onApiKeyMigrated } = options;
  useEffect(() => store.start(onApiKeyMigrated), [store, onApiKeyMigrated]);
  return { settings, updateSettings: store.update, firstRun: store.firstRun, writeError: store.writeError };
}
