// The interface's settings object: defaults, validation on load, legacy migrations, the merge
// rule for partial updates, the writers, and every local-storage key of the interface.
import type { IgnoredAppEntry } from '../core/commands';
import { detectUiLanguage } from '../i18n/languages';
import english from '../locales/en.json';
import { BuiltinActions, type ActionId } from './builtinActions';
import { DEFAULT_COLOR_THEME, isColorThemeId } from '../theme/colorThemes';
import type { ThemeSetting } from '../theme/theme';

/** One rule of the ignore list: stored here, read by the core with every save. */
export type { IgnoredAppEntry };

/** Local-storage keys of the interface, all with the prefix "parvelin:". */
export const StorageKeys = {
  settings: 'parvelin:settings',
  lastSettingsTab: 'parvelin:lastSettingsTab',
  welcomeTour: 'parvelin:welcomeTour',
  signInBannerDismissed: 'parvelin:signInBannerDismissed',
  hasSeenAutoShowTip: 'parvelin:hasSeenAutoShowTip',
  hasSeenUacWarning: 'parvelin:hasSeenUacWarning',
  openaiModels: 'parvelin:openai-models',
  ollamaModels: 'parvelin:ollama-models',
  inlineFavorites: 'parvelin:inlineFavorites',
} as const;

/** Keys used only when the page runs without the core (not part of the product). */
export const BrowserOnlyStorageKeys = {
  history: 'parvelin:history',
  mockClipboardImage: 'parvelin:mock-clipboard-image',
} as const;

/** How long the cached OpenAI model list is trusted. */
export const OPENAI_MODELS_TTL_MS = 24 * 60 * 60 * 1000;

export interface ActionText {
  label: string;
  instructions: string;
}

export type { ThemeSetting };
export type ActionDisplay = 'icon' | 'label' | 'shortcut';
export type PaletteActionDisplay = 'icon' | 'label';

export const ThemeSettings: readonly ThemeSetting[] = ['light', 'dark', 'system'];
export const InlineActionIcons = ['kestrin', 'wand', 'sparkle', 'lightning', 'star', 'robot'] as const;
export type InlineActionIcon = (typeof InlineActionIcons)[number];

/**
 * The settings every window reads. Stored objects may carry further fields; they survive loads
 * and writes unchanged (except `apiKey`).
 */
export interface AppSettings {
  provider: string;
  model: string;
  translateTo: string;
  colorTheme: string;
  ollamaBaseUrl: string;
  launchAtLogin: boolean;
  historyEnabled: boolean;
  clipboardClearSeconds: number;
  historyCardsCollapsed: boolean;
  maxHistoryItems: number;
  dailyTokenCap: number;
  historyTimestampFormat: string;
  theme: ThemeSetting;
  language: string;
  minCopiedTextLength: number;
  avoidDuplicates: boolean;
  saveAiResults: boolean;
  playCompletionSounds: boolean;
  inlineAutoShow: boolean;
  inlineShortcutEnabled: boolean;
  inlineActionIcon: InlineActionIcon;
  compactMiniPalette: boolean;
  showRecentActivity: boolean;
  settingsRailCollapsed: boolean;
  selectedTextActions: boolean;
  shortcutReminder: boolean;
  globalShortcut: string;
  inlineShortcut: string;
  captureShortcut: string;
  voiceShortcut: string;
  voicePillAutoShow: boolean;
  reminderKey: string;
  shareAnalytics: boolean;
  autoCheckUpdates: boolean;
  showMenuBarIcon: boolean;
  showDockIcon: boolean;
  actionDisplay: ActionDisplay;
  paletteActionDisplay: PaletteActionDisplay;
  ignoredApps: IgnoredAppEntry[];
  actionShortcuts: Record<string, string>;
  actions: Record<string, ActionText>;
}

const passwordManager = (name: string, id: string): IgnoredAppEntry => ({
  name,
  id,
  path: null,
  skipHistory: true,
  skipInlineIcon: true,
  iconBase64: null,
});

export const DefaultIgnoredApps: readonly IgnoredAppEntry[] = [
  passwordManager('1Password', '1password'),
  passwordManager('Bitwarden', 'bitwarden'),
  passwordManager('KeePassXC', 'keepassxc'),
  passwordManager('KeePass', 'keepass'),
  passwordManager('LastPass', 'lastpass'),
  passwordManager('Dashlane', 'dashlane'),
];

/** The built-in actions' English label and instructions (from the English locale file). */
export const DefaultActionTexts = Object.fromEntries(
  BuiltinActions.map(({ id }) => [id, { label: english.actions[id].label, instructions: english.actions[id].instructions }]),
) as Readonly<Record<ActionId, ActionText>>;

export const DefaultActionShortcuts: Readonly<Record<string, string>> = Object.fromEntries(
  BuiltinActions.filter((a) => a.shortcut).map((a) => [a.id, a.shortcut]),
);

const OLLAMA_DEFAULT_URL = 'http://localhost:11434';
const RETIRED_MODELS = new Set(['gpt-5.5', 'gpt-5.4', 'gpt-5.2']);
/** The range a stored history size must lie in. */
const MIN_HISTORY_ITEMS = 20;
const MAX_HISTORY_ITEMS = 500;

/** The browser's platform text: platform (newer UA data first), a blank, the user agent; lower case. */
export function platformText(nav: Navigator | undefined = typeof navigator === 'undefined' ? undefined : navigator): string {
  if (!nav) return '';
  const uaData = (nav as Navigator & { userAgentData?: { platform?: unknown } }).userAgentData;
  const platform = typeof uaData?.platform === 'string' && uaData.platform ? uaData.platform : (nav.platform ?? '');
  return `${platform} ${nav.userAgent ?? ''}`.toLowerCase();
}

export function isMacPlatformText(text: string): boolean {
  return text.includes('mac') || text.includes('darwin');
}

/** The 41 defaults; the two main shortcuts depend on the platform. Every call gives a fresh object. */
export function defaultSettingsFor(mac: boolean): AppSettings {
  return {
    provider: 'managed',
    model: 'auto',
    translateTo: 'English',
    colorTheme: DEFAULT_COLOR_THEME,
    ollamaBaseUrl: OLLAMA_DEFAULT_URL,
    launchAtLogin: true,
    historyEnabled: true,
    clipboardClearSeconds: 0,
    historyCardsCollapsed: false,
    maxHistoryItems: 20,
    dailyTokenCap: 100000,
    historyTimestampFormat: 'relative',
    theme: 'system',
    language: 'en',
    minCopiedTextLength: 10,
    avoidDuplicates: true,
    saveAiResults: true,
    playCompletionSounds: false,
    inlineAutoShow: true,
    inlineShortcutEnabled: true,
    inlineActionIcon: 'kestrin',
    compactMiniPalette: true,
    showRecentActivity: false,
    settingsRailCollapsed: false,
    selectedTextActions: false,
    shortcutReminder: true,
    globalShortcut: mac ? 'Cmd+Shift+V' : 'Alt+V',
    inlineShortcut: mac ? 'Cmd+Shift+I' : 'Alt+Shift+V',
    captureShortcut: 'Alt+Shift+S',
    voiceShortcut: 'Alt+Shift+R',
    voicePillAutoShow: false,
    reminderKey: 'Alt',
    shareAnalytics: false,
    autoCheckUpdates: true,
    showMenuBarIcon: true,
    showDockIcon: true,
    actionDisplay: 'label',
    paletteActionDisplay: 'label',
    ignoredApps: DefaultIgnoredApps.map((e) => ({ ...e })),
    actionShortcuts: { ...DefaultActionShortcuts },
    actions: Object.fromEntries(Object.entries(DefaultActionTexts).map(([id, t]) => [id, { ...t }])),
  };
}

const PAGE_IS_MAC = isMacPlatformText(platformText());

/** The defaults of this page's platform (a fresh copy). */
export function defaultSettings(): AppSettings {
  return defaultSettingsFor(PAGE_IS_MAC);
}

/** The defaults, computed once when the script loads. */
export const DefaultSettings: Readonly<AppSettings> = Object.freeze(defaultSettings());

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const isText = (v: unknown): v is string => typeof v === 'string';
const isBool = (v: unknown): v is boolean => typeof v === 'boolean';
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** One stored ignore rule checked; null drops it. The legacy `bundleId` serves as `id`. */
export function validateIgnoredApp(entry: unknown): IgnoredAppEntry | null {
  if (!isObject(entry)) return null;
  const { name, id, bundleId, path, skipHistory, skipInlineIcon, iconBase64 } = entry;
  if (!isText(name) || name === '') return null;
  const appId = isText(id) && id !== '' ? id : isText(bundleId) && bundleId !== '' ? bundleId : null;
  if (appId === null) return null;
  return {
    name,
    id: appId,
    path: isText(path) ? path : null,
    skipHistory: isBool(skipHistory) ? skipHistory : true,
    skipInlineIcon: isBool(skipInlineIcon) ? skipInlineIcon : true,
    iconBase64: isText(iconBase64) ? iconBase64 : null,
  };
}

/** The stored action texts worth keeping: entries whose `label` and `instructions` are both text. */
export function validateActionOverrides(stored: unknown): Record<string, ActionText> {
  if (!isObject(stored)) return {};
  const kept: Record<string, ActionText> = {};
  for (const [id, value] of Object.entries(stored)) {
    if (isObject(value) && isText(value.label) && isText(value.instructions))
      kept[id] = { label: value.label, instructions: value.instructions };
  }
  return kept;
}

export interface Presence {
  showMenuBarIcon: boolean;
  showDockIcon: boolean;
}

/**
 * Switching one presence flag while keeping at least one on: switching one off while the other
 * is already off leaves the pair as it was.
 */
export function keepOnePresence(current: Presence, field: keyof Presence, value: boolean): Presence {
  const next = { ...current, [field]: value };
  if (!next.showMenuBarIcon && !next.showDockIcon) return { ...current };
  return next;
}

export function normalizeActionDisplay(value: unknown, fallback: ActionDisplay): ActionDisplay {
  return value === 'icon' || value === 'label' || value === 'shortcut' ? value : fallback;
}

export function normalizePaletteActionDisplay(value: unknown, fallback: PaletteActionDisplay): PaletteActionDisplay {
  return value === 'icon' || value === 'label' ? value : fallback;
}

function isThemeSetting(value: unknown): value is ThemeSetting {
  return value === 'system' || value === 'light' || value === 'dark';
}

function isInlineActionIcon(value: unknown): value is InlineActionIcon {
  return (InlineActionIcons as readonly unknown[]).includes(value);
}

// Fields the loader takes as stored, checked only for their JSON type (a mismatch gives the
// default, so a hand-edited or corrupted value cannot break a view or a command).
const TEXT_FIELDS = [
  'provider',
  'model',
  'translateTo',
  'historyTimestampFormat',
  'globalShortcut',
  'inlineShortcut',
  'captureShortcut',
  'voiceShortcut',
  'reminderKey',
] as const;
const BOOLEAN_FIELDS = [
  'launchAtLogin',
  'historyEnabled',
  'historyCardsCollapsed',
  'avoidDuplicates',
  'saveAiResults',
  'playCompletionSounds',
  'compactMiniPalette',
  'showRecentActivity',
  'settingsRailCollapsed',
  'selectedTextActions',
  'shortcutReminder',
  'voicePillAutoShow',
  'shareAnalytics',
  'autoCheckUpdates',
] as const;

function localStore(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

function readRaw(storage: Storage | null): string | null {
  try {
    return storage?.getItem(StorageKeys.settings) ?? null;
  } catch {
    return null;
  }
}

/** Whether no settings are stored yet (absent or empty): the main window's first-run flag. */
export function isFirstRun(storage: Storage | null = localStore()): boolean {
  const raw = readRaw(storage);
  return raw === null || raw === '';
}

/** The validated settings of a stored object. */
export function settingsFromStored(stored: Json, defaults: AppSettings = defaultSettings()): AppSettings {
  const { apiKey: _dropped, ...kept } = stored;
  const s = { ...defaults, ...kept } as AppSettings & Json;

  for (const f of TEXT_FIELDS) if (!isText(s[f])) s[f] = defaults[f];
  for (const f of BOOLEAN_FIELDS) if (!isBool(s[f])) s[f] = defaults[f];
  if (!isFiniteNumber(s.clipboardClearSeconds) || s.clipboardClearSeconds < 0)
    s.clipboardClearSeconds = defaults.clipboardClearSeconds;

  if (RETIRED_MODELS.has(s.model)) s.model = defaults.model;

  if (isBool(stored.inlineShortcutEnabled)) {
    s.inlineShortcutEnabled = stored.inlineShortcutEnabled;
    s.inlineAutoShow = isBool(stored.inlineAutoShow) ? stored.inlineAutoShow : defaults.inlineAutoShow;
  } else {
    // The legacy switch turned both on or off.
    const legacyOn = isBool(stored.inlineModeEnabled) ? stored.inlineModeEnabled : defaults.inlineShortcutEnabled;
    s.inlineShortcutEnabled = legacyOn;
    s.inlineAutoShow = legacyOn && (isBool(stored.inlineAutoShow) ? stored.inlineAutoShow : defaults.inlineAutoShow);
  }

  s.ignoredApps = Array.isArray(stored.ignoredApps)
    ? stored.ignoredApps.map(validateIgnoredApp).filter((e): e is IgnoredAppEntry => e !== null)
    : defaults.ignoredApps;
  const max = stored.maxHistoryItems;
  s.maxHistoryItems =
    isFiniteNumber(max) && max >= MIN_HISTORY_ITEMS && max <= MAX_HISTORY_ITEMS ? Math.floor(max) : defaults.maxHistoryItems;
  if (!isFiniteNumber(s.minCopiedTextLength) || s.minCopiedTextLength < 0) s.minCopiedTextLength = defaults.minCopiedTextLength;
  if (!isFiniteNumber(s.dailyTokenCap) || s.dailyTokenCap < 0) s.dailyTokenCap = defaults.dailyTokenCap;
  const menuBar = isBool(stored.showMenuBarIcon) ? stored.showMenuBarIcon : defaults.showMenuBarIcon;
  const dock = isBool(stored.showDockIcon) ? stored.showDockIcon : defaults.showDockIcon;
  s.showMenuBarIcon = menuBar || !dock;
  s.showDockIcon = dock;
  const storedShortcuts = isObject(stored.actionShortcuts) ? stored.actionShortcuts : {};
  s.actionShortcuts = { ...defaults.actionShortcuts };
  for (const [id, combo] of Object.entries(storedShortcuts)) if (isText(combo)) s.actionShortcuts[id] = combo;
  s.actions = { ...defaults.actions, ...validateActionOverrides(stored.actions) };
  if (!isInlineActionIcon(s.inlineActionIcon)) s.inlineActionIcon = defaults.inlineActionIcon;
  if (!isThemeSetting(s.theme)) s.theme = defaults.theme;
  if (!isText(s.language) || s.language === '') s.language = defaults.language;
  if (!isText(s.ollamaBaseUrl) || s.ollamaBaseUrl.trim() === '') s.ollamaBaseUrl = defaults.ollamaBaseUrl;
  s.actionDisplay = normalizeActionDisplay(s.actionDisplay, defaults.actionDisplay);
  s.paletteActionDisplay = normalizePaletteActionDisplay(s.paletteActionDisplay, defaults.paletteActionDisplay);
  if (!isColorThemeId(s.colorTheme)) s.colorTheme = defaults.colorTheme;

  if (s.clipboardClearSeconds > 0) return mergeSettingsPatch(s, { clipboardClearSeconds: s.clipboardClearSeconds });
  return s;
}

/**
 * The stored settings, read afresh and validated; never writes. Nothing stored: the defaults
 * with the detected language. Unreadable: the defaults with "en".
 */
export function loadSettings(storage: Storage | null = localStore()): AppSettings {
  const raw = readRaw(storage);
  if (raw === null || raw === '') return { ...defaultSettings(), language: detectUiLanguage() };
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return defaultSettings();
  }
  return isObject(parsed) ? settingsFromStored(parsed) : defaultSettings();
}

/** The patch laid over `current`; auto-clear and history exclude each other as the patch decides. */
export function mergeSettingsPatch(current: AppSettings, patch: Partial<AppSettings>): AppSettings {
  const next = { ...current, ...patch };
  if (isFiniteNumber(patch.clipboardClearSeconds) && patch.clipboardClearSeconds > 0) next.historyEnabled = false;
  if (patch.historyEnabled === true) next.clipboardClearSeconds = 0;
  return next;
}

/** The legacy API key in the stored text (a non-empty text), or null. */
export function readLegacyApiKey(storage: Storage | null = localStore()): string | null {
  const raw = readRaw(storage);
  if (!raw) return null;
  try {
    const parsed: unknown = JSON.parse(raw);
    return isObject(parsed) && isText(parsed.apiKey) && parsed.apiKey !== '' ? parsed.apiKey : null;
  } catch {
    return null;
  }
}

function write(storage: Storage | null, value: Json): void {
  if (!storage) throw new Error('local storage is not available');
  storage.setItem(StorageKeys.settings, JSON.stringify(value));
}

/**
 * The main window's write: its live settings with `paletteActionDisplay` taken from storage.
 * `carryApiKey` keeps a legacy key stored until the keychain has it. Throws when storage fails.
 */
export function saveSettings(live: AppSettings, storage: Storage | null = localStore(), carryApiKey: string | null = null): void {
  const { apiKey: _never, ...rest } = live as AppSettings & Json;
  const value: Json = { ...rest, paletteActionDisplay: loadSettings(storage).paletteActionDisplay };
  if (carryApiKey) value.apiKey = carryApiKey;
  write(storage, value);
}

/** A floating window's write of its display density over a fresh read; failures are ignored. */
export function storePaletteActionDisplay(value: PaletteActionDisplay, storage: Storage | null = localStore()): void {
  try {
    const next: Json = { ...loadSettings(storage), paletteActionDisplay: value };
    const pendingKey = readLegacyApiKey(storage);
    if (pendingKey) next.apiKey = pendingKey;
    write(storage, next);
  } catch {
    // The window keeps the new density for itself.
  }
}
