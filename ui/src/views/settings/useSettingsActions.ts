// The operations behind the settings panes (switches, presence pair, launch at login, ignored
// apps and their picker, global and per-action shortcuts), with the state they keep for the
// page's life. The pushes to the core that follow the settings are in useSettingsSync.
import { useCallback, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, hasCore, invokeCommand } from '../../core/bridge';
import type { InstalledApp } from '../../core/commands';
import type { OpenDialogOptions } from '../../core/commands';
import type { PlatformInfo } from '../../core/platform';
import type { UpdateSettings } from '../../settings/mainSettings';
import { DefaultActionShortcuts, DefaultSettings, keepOnePresence, type AppSettings, type Presence } from '../../settings/settings';
import { filterApps, ignoredAppFromInstalled, ignoredAppFromPath, isWindowsExecutable, withIgnoredApp } from './ignoredApps';
import { makeIconFetcher, useSettingsSync } from './useSettingsSync';
import { statusMessage, type SetStatus, type StatusLine } from '../../i18n/statusLine';
import type { Confirm } from '../../components/ConfirmModal';
import { useAiSettings } from './useAiSettings';

/** The switch labels for fields the `toggles` group has no text for. */
const FALLBACK_LABELS: Readonly<Record<string, string>> = {
  historyEnabled: 'History',
  avoidDuplicates: 'Duplicate avoidance',
  saveAiResults: 'Save AI results to history',
  playCompletionSounds: 'Completion sounds',
  selectedTextActions: 'Selected Text Actions',
  shortcutReminder: 'Shortcut reminder',
  launchAtLogin: 'Launch at login',
  shareAnalytics: 'Product analytics',
  inlineAutoShow: 'Auto-show floating icon',
  inlineShortcutEnabled: 'Inline shortcut',
  compactMiniPalette: 'Compact mini palette',
  showRecentActivity: 'Recent Activity strip',
};

export type BooleanField = { [K in keyof AppSettings]: AppSettings[K] extends boolean ? K : never }[keyof AppSettings];
export type GlobalShortcutField = 'globalShortcut' | 'inlineShortcut' | 'captureShortcut' | 'voiceShortcut';
export type PickerSource = 'running' | 'installed';
export type OpenFileDialog = (options?: OpenDialogOptions) => Promise<string | string[] | null>;

const APPLYING_TEXT = {
  globalShortcut: 'status.applyingShortcut',
  inlineShortcut: 'status.applyingInlineShortcut',
  captureShortcut: 'status.applyingCaptureShortcut',
  voiceShortcut: 'status.applyingVoiceShortcut',
} as const;

/** The four combos in the form `set_global_shortcuts` takes. */
export function shortcutArgs(s: Pick<AppSettings, GlobalShortcutField>) {
  return { popup: s.globalShortcut, inline: s.inlineShortcut, capture: s.captureShortcut, voice: s.voiceShortcut };
}

export interface SettingsActionsContext {
  settings: AppSettings;
  updateSettings: UpdateSettings;
  setStatus: SetStatus;
  /** The status under the global shortcuts, kept as a message so it follows the language. */
  setShortcutStatus: (status: StatusLine) => void;
  firstRun: boolean;
  platform: PlatformInfo;
  /** The main window's confirmation dialog; without it nothing that asks first goes ahead. */
  confirm?: Confirm;
  /** Reloads today's AI usage (held by the action area). */
  reloadAiUsage?: () => void;
  /** Tells the action area that a key or the Ollama model list changed. */
  onProviderSetupChanged?: () => void;
}

const refuse: Confirm = async () => false;

export function useSettingsActions({
  settings,
  updateSettings,
  setStatus,
  setShortcutStatus,
  firstRun,
  platform,
  confirm = refuse,
  reloadAiUsage,
  onProviderSetupChanged,
}: SettingsActionsContext) {
  const { t, i18n } = useTranslation();
  const latest = useRef(settings);
  latest.current = settings;
  const current = useCallback(() => latest.current, []);
  const fetchIcon = useMemo(() => makeIconFetcher(current, updateSettings), [current, updateSettings]);
  useSettingsSync({ settings, updateSettings, firstRun, platform, fetchIcon });
  const ai = useAiSettings({ settings, updateSettings, setStatus, confirm, reloadAiUsage, onProviderSetupChanged });

  const [installedApps, setInstalledApps] = useState<InstalledApp[]>([]);
  const [runningApps, setRunningApps] = useState<InstalledApp[]>([]);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [pickerSource, setPickerSource] = useState<PickerSource>('running');
  const [pickerQuery, setPickerQuery] = useState('');
  const installedRef = useRef(installedApps);
  installedRef.current = installedApps;
  // The picker's row icons by path, each asked for once per page life.
  const [appIcons, setAppIcons] = useState<Readonly<Record<string, string>>>({});
  const iconsAsked = useRef(new Set<string>());
  const requestAppIcon = useCallback((path: string) => {
    if (!hasCore() || iconsAsked.current.has(path)) return;
    iconsAsked.current.add(path);
    invokeCommand('extract_app_icon', { path }).then(
      (icon) => {
        if (typeof icon === 'string' && icon !== '') setAppIcons((known) => ({ ...known, [path]: icon }));
      },
      () => {},
    );
  }, []);

  const fail = useCallback((reason: unknown) => setStatus(statusMessage('status.genericError', { detail: errorText(reason) })), [setStatus, t]);

  const toggle = useCallback(
    (field: BooleanField) => {
      const value = !latest.current[field];
      updateSettings({ [field]: value });
      const key = `toggles.${field}`;
      const label = i18n.exists(key) ? (t as (k: string) => string)(key) : (FALLBACK_LABELS[field] ?? field);
      setStatus(statusMessage(value ? 'status.toggleEnabled' : 'status.toggleDisabled', { label }));
    },
    [i18n, t, updateSettings, setStatus],
  );

  const togglePresence = useCallback(
    (field: keyof Presence) => {
      const s = latest.current;
      const pair = { showMenuBarIcon: s.showMenuBarIcon, showDockIcon: s.showDockIcon };
      updateSettings(keepOnePresence(pair, field, !pair[field]));
    },
    [updateSettings],
  );

  const toggleLaunchAtLogin = useCallback(async () => {
    try {
      if ((await invokeCommand('plugin:autostart|is_enabled')) === true) {
        await invokeCommand('plugin:autostart|disable');
        updateSettings({ launchAtLogin: false });
        setStatus(statusMessage('status.launchAtLoginDisabled'));
      } else {
        await invokeCommand('plugin:autostart|enable');
        updateSettings({ launchAtLogin: true });
        setStatus(statusMessage('status.launchAtLoginEnabled'));
      }
    } catch (reason) {
      fail(reason);
    }
  }, [updateSettings, setStatus, t, fail]);

  const addIgnoredApp = useCallback(async () => {
    setPickerQuery('');
    setPickerSource('running');
    setPickerOpen(true);
    if (!hasCore()) return;
    const loads: Promise<void>[] = [
      invokeCommand('list_running_apps').then((apps) => {
        const list = Array.isArray(apps) ? apps : [];
        setRunningApps(list);
        setStatus(list.length > 0 ? statusMessage('status.runningAppsFound', { count: list.length }) : statusMessage('status.noRunningApps'));
      }),
    ];
    if (installedRef.current.length === 0) {
      loads.push(
        invokeCommand('list_installed_apps').then((apps) => {
          const list = Array.isArray(apps) ? apps : [];
          setInstalledApps(list);
          setStatus(list.length > 0 ? statusMessage('status.installedAppsLoaded', { count: list.length }) : statusMessage('status.noInstalledApps'));
        }),
      );
    }
    await Promise.all(loads.map((load) => load.catch(fail)));
  }, [setStatus, t, fail]);

  const addRule = useCallback(
    (rule: ReturnType<typeof ignoredAppFromPath>, samePath: boolean) => {
      updateSettings({ ignoredApps: withIgnoredApp(latest.current.ignoredApps, rule, samePath) });
      setStatus(statusMessage('status.ignoredAppAdded', { name: rule.name }));
      if (rule.path) fetchIcon(rule.id, rule.path);
    },
    [updateSettings, setStatus, t, fetchIcon],
  );

  const chooseIgnoredApp = useCallback(
    (app: InstalledApp) => {
      setPickerOpen(false);
      addRule(ignoredAppFromInstalled(app), false);
    },
    [addRule],
  );

  // A desktop entry or a program file; Windows programs never run here, so they are refused.
  const browseForIgnoredApp = useCallback(
    async (openDialog: OpenFileDialog) => {
      try {
        const chosen = await openDialog({ multiple: false, directory: false, title: t('settings.ignoredApps.browseApp') });
        const path = Array.isArray(chosen) ? chosen[0] : chosen;
        if (typeof path !== 'string' || path === '') return;
        if (isWindowsExecutable(path)) {
          setStatus(statusMessage('status.notAnApp'));
          return;
        }
        addRule(ignoredAppFromPath(path), true);
      } catch (reason) {
        fail(reason);
      }
    },
    [addRule, setStatus, t, fail],
  );

  const removeIgnoredApp = useCallback(
    (id: string) => {
      updateSettings({ ignoredApps: latest.current.ignoredApps.filter((r) => r.id !== id) });
      setStatus(statusMessage('status.ignoredAppRemoved'));
    },
    [updateSettings, setStatus, t],
  );

  const setIgnoredAppFlag = useCallback(
    (id: string, flag: 'skipHistory' | 'skipInlineIcon', value: boolean) => {
      updateSettings({ ignoredApps: latest.current.ignoredApps.map((r) => (r.id === id ? { ...r, [flag]: value } : r)) });
    },
    [updateSettings],
  );

  // Applies run one after another, each from the settings the one before left, so a quick second
  // change never sends the first field's old combo.
  const queue = useRef<Promise<void>>(Promise.resolve());
  const applyShortcut = useCallback(
    (field: GlobalShortcutField, combo: string): Promise<void> => {
      const run = async () => {
        const stored = latest.current;
        if (stored[field] === combo) return;
        setShortcutStatus(statusMessage(APPLYING_TEXT[field]));
        const previous = shortcutArgs(stored);
        try {
          await invokeCommand('set_global_shortcuts', shortcutArgs({ ...stored, [field]: combo }));
        } catch (reason) {
          const failed = statusMessage('status.shortcutRegisterFailed', { combo, reason: errorText(reason) });
          setShortcutStatus(failed);
          setStatus(failed);
          // A refused set may have left some of the previous combos released: register them again.
          invokeCommand('set_global_shortcuts', previous).catch(() => {});
          return;
        }
        updateSettings({ [field]: combo });
        latest.current = { ...latest.current, [field]: combo };
        const applied = statusMessage('status.shortcutApplied', { combo });
        setShortcutStatus(applied);
        setStatus(applied);
      };
      const next = queue.current.then(run, run);
      queue.current = next;
      return next;
    },
    [setShortcutStatus, setStatus, t, updateSettings],
  );

  const updateShortcut = useCallback(
    (id: string, combo: string) => updateSettings({ actionShortcuts: { ...latest.current.actionShortcuts, [id]: combo } }),
    [updateSettings],
  );

  const resetAllShortcuts = useCallback(async () => {
    updateSettings({ actionShortcuts: { ...DefaultActionShortcuts } });
    const defaults = shortcutArgs(DefaultSettings);
    const stored = shortcutArgs(latest.current);
    if (JSON.stringify(defaults) === JSON.stringify(stored)) {
      setShortcutStatus(statusMessage('status.allShortcutsReset'));
      return;
    }
    try {
      await invokeCommand('set_global_shortcuts', defaults);
      updateSettings({
        globalShortcut: defaults.popup,
        inlineShortcut: defaults.inline,
        captureShortcut: defaults.capture,
        voiceShortcut: defaults.voice,
      });
      setShortcutStatus(statusMessage('status.allShortcutsReset'));
    } catch (reason) {
      const failed = statusMessage('status.genericError', { detail: errorText(reason) });
      setShortcutStatus(failed);
      setStatus(failed);
      invokeCommand('set_global_shortcuts', stored).catch(() => {});
    }
  }, [setShortcutStatus, setStatus, t, updateSettings]);

  return {
    ai,
    toggle,
    togglePresence,
    toggleLaunchAtLogin,
    addIgnoredApp,
    chooseIgnoredApp,
    browseForIgnoredApp,
    removeIgnoredApp,
    setIgnoredAppFlag,
    applyShortcut,
    updateShortcut,
    resetAllShortcuts,
    picker: {
      open: pickerOpen,
      source: pickerSource,
      query: pickerQuery,
      running: runningApps,
      installed: installedApps,
      filteredRunning: filterApps(runningApps, pickerQuery),
      filteredInstalled: filterApps(installedApps, pickerQuery),
      icons: appIcons,
      requestIcon: requestAppIcon,
      setOpen: setPickerOpen,
      setSource: setPickerSource,
      setQuery: setPickerQuery,
    },
  };
}

export type SettingsActions = ReturnType<typeof useSettingsActions>;
