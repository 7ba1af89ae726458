import { useCallback, useState } from 'react';
import { StorageKeys } from '../../settings/settings';

export type MainView = 'panel' | 'settings';

export const SettingsTabs = ['AI', 'Actions', 'General', 'Shortcut', 'History', 'Ignored Apps', 'About'] as const;
export type SettingsTab = (typeof SettingsTabs)[number];

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The stored last settings tab when it names a tab, else General. */
export function initialSettingsTab(store: Storage | null = storage()): SettingsTab {
  let stored: string | null = null;
  try {
    stored = store?.getItem(StorageKeys.lastSettingsTab) ?? null;
  } catch {
    stored = null;
  }
  return (SettingsTabs as readonly string[]).includes(stored ?? '') ? (stored as SettingsTab) : 'General';
}

/** Which view the main window shows and the open settings tab (stored on every change). */
export function useMainView() {
  const [view, setView] = useState<MainView>('panel');
  const [tab, setTabState] = useState<SettingsTab>(() => initialSettingsTab());
  const setTab = useCallback((next: SettingsTab) => {
    setTabState(next);
    try {
      storage()?.setItem(StorageKeys.lastSettingsTab, next);
    } catch {
      // the tab still changes; only its memory is lost
    }
  }, []);
  return { view, setView, tab, setTab };
}
