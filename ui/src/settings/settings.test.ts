import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore, removeFakeCore } from '../test/fakeCore';
import { MainSettingsStore } from './mainSettings';
import {
  DefaultActionShortcuts,
  DefaultActionTexts,
  DefaultIgnoredApps,
  StorageKeys,
  defaultSettings,
  defaultSettingsFor,
  isFirstRun,
  isMacPlatformText,
  keepOnePresence,
  loadSettings,
  mergeSettingsPatch,
  platformText,
  saveSettings,
  settingsFromStored,
  storePaletteActionDisplay,
  type AppSettings,
} from './settings';

const KEY = StorageKeys.settings;
const store = (value: unknown) => localStorage.setItem(KEY, typeof value === 'string' ? value : JSON.stringify(value));
const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null') as Record<string, unknown>;

function setLanguages(list: string[]) {
  Object.defineProperty(navigator, 'languages', { configurable: true, get: () => list });
}

beforeEach(() => {
  localStorage.clear();
  setLanguages(['de-AT', 'en']);
});
afterEach(() => {
  localStorage.clear();
  removeFakeCore();
});

describe('loadSettings: stored text in, validated settings out', () => {
  const defaults = defaultSettings();
  // [case, stored value (undefined = absent), expected fields]
  const cases: [string, unknown, Partial<AppSettings> & Record<string, unknown>][] = [
    ['absent: first run with the detected language', undefined, { language: 'de', theme: 'system' }],
    ['empty text: first run', '', { language: 'de' }],
    ['not JSON: defaults with "en"', '{', { language: 'en' }],
    ['a JSON array: defaults with "en"', '[1]', { language: 'en' }],
    ['maxHistoryItems 19', { maxHistoryItems: 19 }, { maxHistoryItems: 20 }],
    ['maxHistoryItems 500', { maxHistoryItems: 500 }, { maxHistoryItems: 500 }],
    ['maxHistoryItems 120.7', { maxHistoryItems: 120.7 }, { maxHistoryItems: 120 }],
    ['maxHistoryItems 501', { maxHistoryItems: 501 }, { maxHistoryItems: 20 }],
    ['maxHistoryItems "100"', { maxHistoryItems: '100' }, { maxHistoryItems: 20 }],
    ['minCopiedTextLength -1', { minCopiedTextLength: -1 }, { minCopiedTextLength: 10 }],
    ['minCopiedTextLength 0', { minCopiedTextLength: 0 }, { minCopiedTextLength: 0 }],
    ['minCopiedTextLength 2.5', { minCopiedTextLength: 2.5 }, { minCopiedTextLength: 2.5 }],
    ['dailyTokenCap 0', { dailyTokenCap: 0 }, { dailyTokenCap: 0 }],
    ['dailyTokenCap "5"', { dailyTokenCap: '5' }, { dailyTokenCap: 100000 }],
    ['bad theme', { theme: 'sepia' }, { theme: 'system' }],
    ['bad colorTheme', { colorTheme: 'neon' }, { colorTheme: 'ember' }],
    ['good colorTheme', { colorTheme: 'midnight' }, { colorTheme: 'midnight' }],
    ['bad inlineActionIcon', { inlineActionIcon: 'cat' }, { inlineActionIcon: 'kestrin' }],
    ['both presence flags false', { showMenuBarIcon: false, showDockIcon: false }, { showMenuBarIcon: true, showDockIcon: false }],
    ['non-boolean showMenuBarIcon', { showMenuBarIcon: 'no', showDockIcon: false }, { showMenuBarIcon: true, showDockIcon: false }],
    ['ignoredApps []', { ignoredApps: [] }, { ignoredApps: [] }],
    ['ignoredApps not a list', { ignoredApps: 'x' }, { ignoredApps: DefaultIgnoredApps.map((e) => ({ ...e })) }],
    [
      'ignoredApps: no name dropped, legacy bundleId taken as id',
      { ignoredApps: [{ id: 'x' }, 7, { name: 'Vault', bundleId: 'com.vault', skipHistory: false }] },
      { ignoredApps: [{ name: 'Vault', id: 'com.vault', path: null, skipHistory: false, skipInlineIcon: true, iconBase64: null }] },
    ],
    ['model gpt-5.4', { model: 'gpt-5.4' }, { model: 'auto' }],
    ['model gpt-4.1 kept', { model: 'gpt-4.1' }, { model: 'gpt-4.1' }],
    ['inlineModeEnabled false, no inlineShortcutEnabled', { inlineModeEnabled: false }, { inlineShortcutEnabled: false, inlineAutoShow: false, inlineModeEnabled: false }],
    ['inlineModeEnabled true, inlineAutoShow false', { inlineModeEnabled: true, inlineAutoShow: false }, { inlineShortcutEnabled: true, inlineAutoShow: false }],
    ['boolean inlineShortcutEnabled wins over legacy', { inlineModeEnabled: false, inlineShortcutEnabled: true, inlineAutoShow: 'x' }, { inlineShortcutEnabled: true, inlineAutoShow: true }],
    ['clear 30 with history on', { clipboardClearSeconds: 30, historyEnabled: true }, { clipboardClearSeconds: 30, historyEnabled: false }],
    ['clear "30" is not a number', { clipboardClearSeconds: '30', historyEnabled: true }, { clipboardClearSeconds: 0, historyEnabled: true }],
    ['actionShortcuts {fix_grammar: ""}', { actionShortcuts: { fix_grammar: '', custom: 'Ctrl+Q', expand: 5 } }, { actionShortcuts: { ...DefaultActionShortcuts, fix_grammar: '', custom: 'Ctrl+Q' } }],
    ['actions entry without instructions dropped', { actions: { expand: { label: 'Grow' }, mine: { label: 'A', instructions: '', extra: 1 } } }, { actions: { ...DefaultActionTexts, mine: { label: 'A', instructions: '' } } }],
    ['an unknown field survives', { futureFlag: { a: 1 } }, { futureFlag: { a: 1 } }],
    ['apiKey removed', { apiKey: 'sk-secret', provider: 'openai' }, { apiKey: undefined, provider: 'openai' }],
    ['wrongly typed "as stored" fields', { globalShortcut: 5, historyEnabled: 'yes', provider: null }, { globalShortcut: defaults.globalShortcut, historyEnabled: true, provider: 'managed' }],
    ['empty language', { language: '' }, { language: 'en' }],
    ['unknown language code kept', { language: 'xx' }, { language: 'xx' }],
    ['blank ollamaBaseUrl', { ollamaBaseUrl: '  ' }, { ollamaBaseUrl: defaults.ollamaBaseUrl }],
    ['untrimmed ollamaBaseUrl kept', { ollamaBaseUrl: ' http://h:1 ' }, { ollamaBaseUrl: ' http://h:1 ' }],
    ['display densities', { actionDisplay: 'shortcut', paletteActionDisplay: 'shortcut' }, { actionDisplay: 'shortcut', paletteActionDisplay: 'label' }],
  ];
  it.each(cases)('%s', (_name, value, expected) => {
    if (value !== undefined) store(value);
    const before = localStorage.getItem(KEY);
    const s = loadSettings() as AppSettings & Record<string, unknown>;
    for (const [field, want] of Object.entries(expected)) expect(s[field], field).toEqual(want);
    expect(localStorage.getItem(KEY), 'loadSettings never writes').toBe(before);
  });

  it('takes every fallback from the defaults it is given', () => {
    const own: AppSettings = {
      ...defaultSettings(),
      model: 'own-model',
      maxHistoryItems: 40,
      minCopiedTextLength: 3,
      dailyTokenCap: 7,
      theme: 'dark',
      language: 'de',
      inlineActionIcon: 'star',
      actionDisplay: 'icon',
      paletteActionDisplay: 'icon',
      colorTheme: 'slate',
      showMenuBarIcon: false,
      showDockIcon: true,
      inlineShortcutEnabled: false,
      inlineAutoShow: false,
      ollamaBaseUrl: 'http://127.0.0.1:1',
    };
    const bad = {
      model: 'gpt-5.4',
      maxHistoryItems: 'x',
      minCopiedTextLength: -1,
      dailyTokenCap: '5',
      theme: 'sepia',
      language: '',
      inlineActionIcon: 'cat',
      actionDisplay: 'huge',
      paletteActionDisplay: 'huge',
      colorTheme: 'neon',
      showMenuBarIcon: 'no',
      showDockIcon: 1,
      ollamaBaseUrl: ' ',
    };
    expect(settingsFromStored(bad, own)).toEqual(own);
  });

  it('gives every default field with its default type when storage is unreadable', () => {
    store('{');
    expect(loadSettings()).toEqual(defaultSettings());
  });
});

describe('default shortcuts follow the platform text', () => {
  it.each([
    ['linux x86_64 mozilla/5.0 (x11; linux x86_64) applewebkit/605.1.15', false],
    ['macintel mozilla/5.0 (macintosh; intel mac os x 10_15_7)', true],
    ['darwin', true],
    ['win32 mozilla/5.0 (windows nt 10.0)', false],
  ])('%s -> mac %s', (text, mac) => {
    expect(isMacPlatformText(text)).toBe(mac);
    const d = defaultSettingsFor(isMacPlatformText(text));
    expect([d.globalShortcut, d.inlineShortcut]).toEqual(mac ? ['Cmd+Shift+V', 'Cmd+Shift+I'] : ['Alt+V', 'Alt+Shift+V']);
  });

  it('reads the newer platform value first', () => {
    const nav = { userAgentData: { platform: 'macOS' }, platform: 'Linux', userAgent: 'X11' } as unknown as Navigator;
    expect(platformText(nav)).toBe('macos x11');
  });
});

describe('mergeSettingsPatch: the patch decides', () => {
  const base = { ...defaultSettings(), clipboardClearSeconds: 30, historyEnabled: false };
  it.each([
    [{ historyEnabled: true }, { historyEnabled: true, clipboardClearSeconds: 0 }],
    [{ clipboardClearSeconds: 0 }, { historyEnabled: false, clipboardClearSeconds: 0 }],
    [{ clipboardClearSeconds: 60 }, { historyEnabled: false, clipboardClearSeconds: 60 }],
    [{ historyEnabled: false }, { historyEnabled: false, clipboardClearSeconds: 30 }],
  ] as [Partial<AppSettings>, Partial<AppSettings>][])('%j', (patch, expected) => {
    expect(mergeSettingsPatch(base, patch)).toMatchObject(expected);
  });

  it('turns history off when auto-clear starts', () => {
    const on = { ...defaultSettings(), historyEnabled: true };
    expect(mergeSettingsPatch(on, { clipboardClearSeconds: 10 }).historyEnabled).toBe(false);
  });
});

it.each([
  [{ showMenuBarIcon: true, showDockIcon: false }, 'showMenuBarIcon', false, { showMenuBarIcon: true, showDockIcon: false }],
  [{ showMenuBarIcon: true, showDockIcon: true }, 'showDockIcon', false, { showMenuBarIcon: true, showDockIcon: false }],
  [{ showMenuBarIcon: false, showDockIcon: true }, 'showMenuBarIcon', true, { showMenuBarIcon: true, showDockIcon: true }],
] as const)('keepOnePresence %j %s=%s', (current, field, value, expected) => {
  expect(keepOnePresence(current, field, value)).toEqual(expected);
});

describe('writers', () => {
  it('the main window keeps the density a floating window stored, and vice versa', () => {
    const main = new MainSettingsStore(localStorage);
    main.start();
    main.update({ translateTo: 'German' }); // main window changes a field
    storePaletteActionDisplay('icon'); // then the voice pill switches density
    expect(stored()).toMatchObject({ translateTo: 'German', paletteActionDisplay: 'icon' });
    storePaletteActionDisplay('label');
    main.update({ translateTo: 'French' }); // reverse order
    expect(stored()).toMatchObject({ translateTo: 'French', paletteActionDisplay: 'label' });
  });

  it('notes a first run before its first write, which stores the detected language', () => {
    expect(isFirstRun()).toBe(true);
    const main = new MainSettingsStore(localStorage);
    main.start();
    expect(main.firstRun).toBe(true);
    expect(isFirstRun()).toBe(false);
    expect(stored().language).toBe('de');
    expect(new MainSettingsStore(localStorage).firstRun).toBe(false);
  });

  it('writes in the order of the defaults, unknown fields kept, and an empty patch still writes', () => {
    store({ zeta: 1, theme: 'dark' });
    const main = new MainSettingsStore(localStorage);
    main.start();
    expect(Object.keys(stored())).toEqual([...Object.keys(defaultSettings()), 'zeta']);
    localStorage.setItem(KEY, '{"theme":"light"}');
    main.update({});
    expect(stored()).toMatchObject({ theme: 'dark', zeta: 1 });
  });

  it('updates storage before it returns', () => {
    const main = new MainSettingsStore(localStorage);
    main.update({ theme: 'dark' });
    expect(loadSettings().theme).toBe('dark');
  });

  it('reports a failed write instead of throwing', () => {
    const full = { getItem: () => null, setItem: () => { throw new Error('quota exceeded'); } } as unknown as Storage;
    const main = new MainSettingsStore(full);
    expect(() => main.update({ theme: 'dark' })).not.toThrow();
    expect(main.writeError).toContain('quota exceeded');
    expect(main.settings.theme).toBe('dark');
  });

  it('saveSettings never writes an apiKey of the live object', () => {
    saveSettings({ ...defaultSettings(), apiKey: 'x' } as AppSettings);
    expect(stored()).not.toHaveProperty('apiKey');
  });
});

describe('legacy API key migration', () => {
  it.each([
    ['the keychain accepts', true],
    ['the keychain refuses', false],
  ])('%s', async (_name, accepts) => {
    store({ apiKey: 'sk-legacy', theme: 'dark' });
    const core = installFakeCore(async (command) => {
      if (command === 'set_api_key' && !accepts) throw 'no Secret Service';
      return null;
    });
    const main = new MainSettingsStore(localStorage);
    let migrated = 0;
    main.start(() => migrated++);
    main.start(() => migrated++); // a second start does nothing
    expect(stored().apiKey, 'kept through the first write').toBe('sk-legacy');
    await vi.waitFor(() => expect(core.invoke).toHaveBeenCalledTimes(1));
    expect(core.invoke).toHaveBeenCalledWith('set_api_key', { provider: 'openai', key: 'sk-legacy' });
    await Promise.resolve();
    await Promise.resolve();
    main.update({ translateTo: 'Dutch' });
    expect(migrated).toBe(accepts ? 1 : 0);
    expect(stored().apiKey).toBe(accepts ? undefined : 'sk-legacy');
    // A floating window's write never drops a key still waiting for the keychain.
    storePaletteActionDisplay('icon');
    expect(stored().apiKey).toBe(accepts ? undefined : 'sk-legacy');
  });
});
