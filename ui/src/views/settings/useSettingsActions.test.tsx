import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { platformInfo } from '../../core/platform';
import { useMainSettings } from '../../settings/mainSettings';
import { DefaultActionShortcuts, StorageKeys, type AppSettings } from '../../settings/settings';
import { installFakeCore, removeFakeCore, type FakeCore } from '../../test/fakeCore';
import { WithI18n, english, englishStatus } from '../../test/i18nForTests';
import { useSettingsActions, type SettingsActions } from './useSettingsActions';

let core: FakeCore;
let answers: Record<string, (args: unknown) => unknown>;
let actions: SettingsActions;
let settings: AppSettings;
let status: string[];
let shortcutStatus: string;

function Harness({ os }: { os: string | null }) {
  const main = useMainSettings({ storage: localStorage });
  settings = main.settings;
  actions = useSettingsActions({
    settings: main.settings,
    updateSettings: main.updateSettings,
    setStatus: (line) => status.push(englishStatus(line)),
    setShortcutStatus: (line) => {
      shortcutStatus = englishStatus(line);
    },
    firstRun: main.firstRun,
    platform: platformInfo(os),
  });
  return null;
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

async function mount(os: string | null = 'linux', stored: Partial<AppSettings> | null = {}) {
  if (stored) localStorage.setItem(StorageKeys.settings, JSON.stringify(stored));
  render(
    <WithI18n>
      <Harness os={os} />
    </WithI18n>,
  );
  await settle();
}

const names = () => core.invoke.mock.calls.map(([name]) => name);
const calls = (name: string) => core.invoke.mock.calls.filter(([c]) => c === name).map(([, args]) => args);
beforeEach(() => {
  localStorage.clear();
  status = [];
  shortcutStatus = '';
  answers = { 'plugin:autostart|is_enabled': () => true, get_platform: () => 'linux' };
  core = installFakeCore(async (name, args) => {
    const answer = answers[name];
    if (!answer) return null;
    return answer(args);
  });
});

afterEach(() => removeFakeCore());

describe('the pushes to the core', () => {
  it('sends the watcher, inline-shortcut and auto-clear settings once at load, then only what changed', async () => {
    await mount('linux', { minCopiedTextLength: 2.5, clipboardClearSeconds: 0 });
    const pushes = names().filter((n) => ['update_watcher_config', 'set_inline_shortcut_enabled', 'set_clipboard_clear_secs'].includes(n));
    expect(pushes).toEqual(['update_watcher_config', 'set_inline_shortcut_enabled', 'set_clipboard_clear_secs']);
    expect(calls('update_watcher_config')[0]).toEqual({
      inlineModeEnabled: true,
      inlineAutoShow: true,
      minTextLength: 3,
      ignoredApps: ['1password', 'bitwarden', 'keepassxc', 'keepass', 'lastpass', 'dashlane'],
    });
    expect(calls('set_clipboard_clear_secs')).toEqual([{ secs: 0 }]);

    core.invoke.mockClear();
    act(() => actions.toggle('inlineAutoShow'));
    await settle();
    expect(names().filter((n) => n !== 'extract_app_icon')).toEqual(['update_watcher_config', 'set_inline_shortcut_enabled']);

    core.invoke.mockClear();
    act(() => actions.toggle('historyEnabled'));
    await settle();
    expect(names()).toEqual([]);
  });

  it('sends the tray and taskbar presence on Linux, again on change, and nothing where the platform lacks them', async () => {
    await mount('linux');
    expect(calls('set_dock_icon_visible')).toEqual([{ visible: true }]);
    expect(calls('set_menu_bar_icon_visible')).toEqual([{ visible: true }]);
    act(() => actions.togglePresence('showDockIcon'));
    await settle();
    expect(calls('set_dock_icon_visible')).toEqual([{ visible: true }, { visible: false }]);
    // the last one on stays on
    act(() => actions.togglePresence('showMenuBarIcon'));
    await settle();
    expect(settings.showMenuBarIcon).toBe(true);
    expect(calls('set_menu_bar_icon_visible')).toHaveLength(1);
  });

  it.each([['windows'], [null]])('sends no presence on platform %s', async (os) => {
    await mount(os);
    expect(calls('set_dock_icon_visible')).toEqual([]);
    expect(calls('set_menu_bar_icon_visible')).toEqual([]);
  });

  it('ignores every refusal of the core', async () => {
    core.invoke.mockImplementation(async () => {
      throw 'Command not found';
    });
    await mount('linux', { launchAtLogin: false });
    expect(names()).toContain('set_clipboard_clear_secs');
    expect(settings.launchAtLogin).toBe(false);
    expect(status).toEqual([]);
  });
});

describe('launch at login', () => {
  it('switches it on at the first run when the system has it off', async () => {
    answers['plugin:autostart|is_enabled'] = () => false;
    await mount('linux', null);
    expect(names()).toContain('plugin:autostart|enable');
    expect(settings.launchAtLogin).toBe(true);
  });

  it('follows the system on later runs, and the switch flips it with a status', async () => {
    answers['plugin:autostart|is_enabled'] = () => false;
    await mount('linux', { launchAtLogin: true });
    expect(names()).not.toContain('plugin:autostart|enable');
    expect(settings.launchAtLogin).toBe(false);
    await act(() => actions.toggleLaunchAtLogin());
    expect(settings.launchAtLogin).toBe(true);
    expect(status.at(-1)).toBe(english('status.launchAtLoginEnabled'));
  });

  it('stores nothing when the facility fails', async () => {
    await mount('linux', { launchAtLogin: true });
    answers['plugin:autostart|is_enabled'] = () => {
      throw 'no autostart folder';
    };
    await act(() => actions.toggleLaunchAtLogin());
    expect(settings.launchAtLogin).toBe(true);
    expect(status.at(-1)).toBe('Something went wrong: no autostart folder');
  });
});

describe('toggle', () => {
  it.each([
    ['voicePillAutoShow', false, 'voicePillAutoShow enabled.'],
    ['historyEnabled', true, 'History disabled.'],
    ['selectedTextActions', true, 'Selected Text Actions disabled.'],
  ] as const)('%s from %s says "%s"', async (field, from, text) => {
    await mount('linux', { [field]: from });
    act(() => actions.toggle(field));
    expect(settings[field]).toBe(!from);
    expect(status.at(-1)).toBe(text);
  });
});

describe('global shortcuts', () => {
  it('sends nothing for the stored combo', async () => {
    await mount();
    core.invoke.mockClear();
    await act(() => actions.applyShortcut('globalShortcut', 'Alt+V'));
    expect(names()).toEqual([]);
    expect(shortcutStatus).toBe('');
  });

  it('stores an accepted combo and sends the stored values for the other three', async () => {
    await mount();
    await act(() => actions.applyShortcut('captureShortcut', 'Ctrl+Shift+S'));
    expect(calls('set_global_shortcuts')).toEqual([{ popup: 'Alt+V', inline: 'Alt+Shift+V', capture: 'Ctrl+Shift+S', voice: 'Alt+Shift+R' }]);
    expect(settings.captureShortcut).toBe('Ctrl+Shift+S');
    expect(shortcutStatus).toBe('Shortcut set to Ctrl+Shift+S.');
  });

  it('keeps the old combo after a refusal and registers the previous set again', async () => {
    await mount();
    answers.set_global_shortcuts = (args) => {
      if ((args as { capture: string }).capture === 'Ctrl+Q') throw 'Could not register capture shortcut Ctrl+Q: taken';
      return null;
    };
    await act(() => actions.applyShortcut('captureShortcut', 'Ctrl+Q'));
    await settle();
    const text = "Couldn't register Ctrl+Q — Could not register capture shortcut Ctrl+Q: taken";
    expect(shortcutStatus).toBe(text);
    expect(status.at(-1)).toBe(text);
    expect(settings.captureShortcut).toBe('Alt+Shift+S');
    expect(calls('set_global_shortcuts').at(-1)).toEqual({ popup: 'Alt+V', inline: 'Alt+Shift+V', capture: 'Alt+Shift+S', voice: 'Alt+Shift+R' });
  });

  it('runs quick changes one after another, each sending the one before', async () => {
    await mount();
    await act(() => Promise.all([actions.applyShortcut('globalShortcut', 'Ctrl+1'), actions.applyShortcut('inlineShortcut', 'Ctrl+2')]));
    expect(calls('set_global_shortcuts').at(-1)).toEqual({ popup: 'Ctrl+1', inline: 'Ctrl+2', capture: 'Alt+Shift+S', voice: 'Alt+Shift+R' });
  });

  it('reset all with the globals at their defaults calls nothing but resets the action shortcuts', async () => {
    await mount('linux', { actionShortcuts: { fix_grammar: 'Ctrl+Q' } });
    core.invoke.mockClear();
    await act(() => actions.resetAllShortcuts());
    expect(calls('set_global_shortcuts')).toEqual([]);
    expect(settings.actionShortcuts).toEqual(DefaultActionShortcuts);
    expect(shortcutStatus).toBe(english('status.allShortcutsReset'));
  });
});

describe('ignored apps', () => {
  const keepass = { name: 'KeePassXC', id: 'org.keepassxc.KeePassXC', path: '/usr/share/applications/org.keepassxc.KeePassXC.desktop' };

  it('loads running apps at every opening and installed apps once', async () => {
    answers.list_running_apps = () => [];
    answers.list_installed_apps = () => [keepass];
    await mount('linux', { ignoredApps: [] });
    await act(() => actions.addIgnoredApp());
    await act(() => actions.addIgnoredApp());
    expect(calls('list_running_apps')).toHaveLength(2);
    expect(calls('list_installed_apps')).toHaveLength(1);
    expect(actions.picker.installed).toEqual([keepass]);
    expect(status).toContain('1 installed apps loaded.');
  });

  it('adding the same app twice keeps one rule with both flags on, and fetches its icon', async () => {
    answers.extract_app_icon = () => 'aWNvbg==';
    await mount('linux', { ignoredApps: [] });
    act(() => actions.chooseIgnoredApp(keepass));
    act(() => actions.setIgnoredAppFlag(keepass.id, 'skipHistory', false));
    act(() => actions.chooseIgnoredApp(keepass));
    await settle();
    expect(settings.ignoredApps).toEqual([{ ...keepass, skipHistory: true, skipInlineIcon: true, iconBase64: 'aWNvbg==' }]);
    expect(calls('extract_app_icon')).toContainEqual({ path: keepass.path });
    expect(status).toContain('Ignored app added: KeePassXC');
  });

  it('the file dialog adds a desktop entry or a program, and refuses a Windows program', async () => {
    await mount('linux', { ignoredApps: [] });
    let chosen: string | null = '/opt/Tools/setup.EXE';
    const open = async () => chosen;
    await act(() => actions.browseForIgnoredApp(open));
    expect(settings.ignoredApps).toEqual([]);
    expect(status.at(-1)).toBe(english('status.notAnApp'));
    chosen = '/usr/share/applications/org.keepassxc.KeePassXC.desktop';
    await act(() => actions.browseForIgnoredApp(open));
    chosen = '/usr/bin/keepassxc';
    await act(() => actions.browseForIgnoredApp(open));
    expect(settings.ignoredApps.map((r) => [r.id, r.path])).toEqual([
      ['keepassxc', '/usr/bin/keepassxc'],
      ['org.keepassxc.keepassxc', '/usr/share/applications/org.keepassxc.KeePassXC.desktop'],
    ]);
    chosen = null;
    await act(() => actions.browseForIgnoredApp(open));
    expect(settings.ignoredApps).toHaveLength(2);
  });
});
