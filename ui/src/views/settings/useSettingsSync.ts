// Pushes the settings the core acts on (watcher options, auto-clear delay, tray and taskbar
// presence), keeps launch at login in step with the system, and fetches missing rule icons.
// Every call here is fire-and-forget: a refusal leaves the core as it was and the page as it is.
import { useEffect, useRef } from 'react';
import { hasCore, invokeCommand } from '../../core/bridge';
import type { PlatformInfo } from '../../core/platform';
import type { UpdateSettings } from '../../settings/mainSettings';
import { DefaultSettings, type AppSettings } from '../../settings/settings';
import { watcherIgnoreTexts } from './ignoredApps';

/** A whole number of seconds or characters for an unsigned argument of the core. */
export function unsignedInt(value: number): number {
  if (!Number.isFinite(value) || value <= 0) return 0;
  return Math.min(Math.round(value), 0xffffffff);
}

/** Whether this platform has the tray icon and taskbar entry the two presence switches drive. */
export function hasPresenceSwitches(platform: PlatformInfo): boolean {
  return platform.isMacOS || platform.isLinux;
}

export interface SettingsSyncContext {
  settings: AppSettings;
  updateSettings: UpdateSettings;
  firstRun: boolean;
  platform: PlatformInfo;
  /** The icon fetcher shared with the operations (see makeIconFetcher). */
  fetchIcon: (id: string, path: string) => void;
}

export function useSettingsSync({ settings, updateSettings, firstRun, platform, fetchIcon }: SettingsSyncContext): void {
  const latest = useRef(settings);
  latest.current = settings;

  // Selection watcher and inline shortcut: at load, then on each change of what they read.
  const { inlineAutoShow, inlineShortcutEnabled, minCopiedTextLength, ignoredApps } = settings;
  const ignoreKey = JSON.stringify(watcherIgnoreTexts(ignoredApps));
  useEffect(() => {
    if (!hasCore()) return;
    invokeCommand('update_watcher_config', {
      inlineModeEnabled: true,
      inlineAutoShow,
      minTextLength: unsignedInt(minCopiedTextLength),
      ignoredApps: JSON.parse(ignoreKey) as string[],
    }).catch(() => {});
    invokeCommand('set_inline_shortcut_enabled', { enabled: inlineShortcutEnabled }).catch(() => {});
  }, [inlineAutoShow, inlineShortcutEnabled, minCopiedTextLength, ignoreKey]);

  const { clipboardClearSeconds } = settings;
  useEffect(() => {
    if (!hasCore()) return;
    invokeCommand('set_clipboard_clear_secs', { secs: unsignedInt(clipboardClearSeconds) }).catch(() => {});
  }, [clipboardClearSeconds]);

  // Tray icon and taskbar entry, once the platform is known to have them.
  const presence = hasPresenceSwitches(platform);
  const { showDockIcon, showMenuBarIcon } = settings;
  useEffect(() => {
    if (presence && hasCore()) invokeCommand('set_dock_icon_visible', { visible: showDockIcon }).catch(() => {});
  }, [presence, showDockIcon]);
  useEffect(() => {
    if (presence && hasCore()) invokeCommand('set_menu_bar_icon_visible', { visible: showMenuBarIcon }).catch(() => {});
  }, [presence, showMenuBarIcon]);

  // Launch at login: the system's state wins; the first run switches it on by default.
  const loginChecked = useRef(false);
  useEffect(() => {
    if (loginChecked.current || !hasCore()) return;
    loginChecked.current = true;
    void (async () => {
      try {
        const enabled = (await invokeCommand('plugin:autostart|is_enabled')) === true;
        if (firstRun && DefaultSettings.launchAtLogin && !enabled) {
          await invokeCommand('plugin:autostart|enable');
          updateSettings({ launchAtLogin: true });
        } else if (enabled !== latest.current.launchAtLogin) {
          updateSettings({ launchAtLogin: enabled });
        }
      } catch {
        // the switch keeps the stored value
      }
    })();
  }, [firstRun, updateSettings]);

  // Icons of rules that have a path but none yet: at load and when the number of rules changes.
  const ruleCount = ignoredApps.length;
  useEffect(() => {
    if (!hasCore()) return;
    for (const rule of latest.current.ignoredApps) {
      if (rule.path && !rule.iconBase64) fetchIcon(rule.id, rule.path);
    }
  }, [ruleCount, fetchIcon]);
}

/** Fetches the icon at `path` and stores it on the rules with `id`; failures are ignored. */
export function makeIconFetcher(current: () => AppSettings, updateSettings: UpdateSettings) {
  // One request per rule and path at a time (an addition also changes the number of rules).
  const pending = new Set<string>();
  return (id: string, path: string): void => {
    const key = JSON.stringify([id, path]);
    if (!hasCore() || pending.has(key)) return;
    pending.add(key);
    const done = () => pending.delete(key);
    invokeCommand('extract_app_icon', { path }).then(
      (icon) => {
        done();
        if (typeof icon !== 'string' || icon === '') return;
        const rules = current().ignoredApps;
        if (!rules.some((r) => r.id === id)) return;
        updateSettings({ ignoredApps: rules.map((r) => (r.id === id ? { ...r, iconBase64: icon } : r)) });
      },
      done,
    );
  };
}
