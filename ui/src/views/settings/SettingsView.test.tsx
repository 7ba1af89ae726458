import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FacilitiesContext } from '../../core/FacilitiesContext';
import type { Facilities } from '../../core/facilities';
import { DefaultSettings, StorageKeys, type AppSettings } from '../../settings/settings';
import { installFakeCore, removeFakeCore, type FakeCore } from '../../test/fakeCore';
import { WithI18n, english } from '../../test/i18nForTests';
import { MainWindow, type SettingsViewContext } from '../main/MainWindow';
import { SettingsTabs, type SettingsTab } from '../main/useMainView';
import { AboutPane, diagnosticsText, supportMailto } from './AboutPane';
import { GeneralPane, clampMinLength } from './GeneralPane';
import { SettingsView, railKeyTarget, type ExtraPanes } from './SettingsView';
import { ShortcutButtons, displayShortcut, recordedCombo } from './ShortcutsPane';

let core: FakeCore;
let os: string;
let signedIn: boolean;
const openDialog = vi.fn<Facilities['openDialog']>();
const facilities = { openDialog, relaunchApp: vi.fn(), checkForUpdate: vi.fn() } as unknown as Facilities;

async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

async function openSettings(stored: Partial<AppSettings> = {}, extraPanes?: ExtraPanes, withAccount = true) {
  signedIn = withAccount;
  localStorage.setItem(StorageKeys.settings, JSON.stringify(stored));
  const renderSettingsView = (context: SettingsViewContext) => <SettingsView context={context} extraPanes={extraPanes} />;
  render(
    <WithI18n>
      <FacilitiesContext value={facilities}>
        <MainWindow renderSettingsView={renderSettingsView} />
      </FacilitiesContext>
    </WithI18n>,
  );
  await settle();
  fireEvent.click(screen.getByRole('button', { name: english('panel.settingsTip') }));
  await settle();
}

const tab = (id: SettingsTab) => screen.getByRole('tab', { name: english(`settings.tabs.${id}`) });
const selectedTab = () => screen.getAllByRole('tab').find((t) => t.getAttribute('aria-selected') === 'true')?.dataset.tab;
const status = () => document.querySelector('.footerStatus')!.textContent;
const stored = () => JSON.parse(localStorage.getItem(StorageKeys.settings)!) as AppSettings;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  localStorage.setItem('parvelin:welcomeTour', '{"dismissed":true}'); // the first-run tour has its own tests
  os = 'linux';
  openDialog.mockReset();
  core = installFakeCore(async (name, args) => {
    switch (name) {
      case 'get_platform':
        return os;
      case 'has_managed_session':
        return signedIn;
      case 'managed_account_status':
        return { email: 'ana@example.com' };
      case 'read_clipboard_snapshot':
        return { text: '', sourceApp: null };
      case 'list_history':
      case 'list_running_apps':
        return [];
      case 'list_installed_apps':
        return [
          { name: 'Safari', id: 'safari', path: '/usr/share/applications/safari.desktop' },
          { name: 'Firefox', id: 'firefox-esr', path: '/usr/share/applications/firefox-esr.desktop' },
        ];
      case 'plugin:autostart|is_enabled':
        return true;
      case 'extract_app_icon':
        return (args as { path: string }).path.includes('safari') ? 'c2FmYXJp' : '';
      default:
        return null;
    }
  });
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeCore();
});

describe('the view', () => {
  it('opens from the settings button on the stored tab, switches panes, and Save returns to the panel', async () => {
    localStorage.setItem(StorageKeys.lastSettingsTab, 'History');
    await openSettings();
    expect(screen.getByRole('heading', { name: english('settings.titles.history') })).toBeInTheDocument();
    fireEvent.click(tab('About'));
    expect(screen.getByRole('button', { name: english('settings.about.quitButton') })).toBeInTheDocument();
    expect(localStorage.getItem(StorageKeys.lastSettingsTab)).toBe('About');
    const before = localStorage.getItem(StorageKeys.settings);
    fireEvent.click(screen.getByRole('button', { name: english('settings.save') }));
    expect(status()).toBe(english('status.settingsSaved'));
    expect(screen.queryByRole('tablist')).not.toBeInTheDocument();
    expect(localStorage.getItem(StorageKeys.settings)).toBe(before);
  });

  it('shows General for an unknown stored tab, and for the AI tab while its pane is absent', async () => {
    localStorage.setItem(StorageKeys.lastSettingsTab, 'Bogus');
    await openSettings({}, undefined, false);
    expect(selectedTab()).toBe('General');
    expect(screen.queryByRole('tab', { name: english('settings.tabs.AI') })).not.toBeInTheDocument();
  });

  it('moves through the tabs with the arrows (wrapping), Home and End, with one tab in the Tab order', async () => {
    await openSettings({}, { AI: <p>ai pane</p>, Actions: <p>actions pane</p> });
    tab('AI').focus();
    fireEvent.click(tab('AI'));
    fireEvent.keyDown(tab('AI'), { key: 'ArrowUp' });
    expect(selectedTab()).toBe('About');
    expect(document.activeElement).toBe(tab('About'));
    fireEvent.keyDown(tab('About'), { key: 'ArrowDown' });
    expect(selectedTab()).toBe('AI');
    expect(screen.getByText('ai pane')).toBeInTheDocument();
    fireEvent.keyDown(tab('AI'), { key: 'End' });
    expect(selectedTab()).toBe('About');
    fireEvent.keyDown(tab('About'), { key: 'Home' });
    expect(selectedTab()).toBe('AI');
    expect(screen.getAllByRole('tab').filter((t) => t.tabIndex === 0)).toHaveLength(1);
  });

  it('hands the AI pane the account with the main window\'s sign-in and sign-out', async () => {
    const aiPane: ExtraPanes['AI'] = (account) => (
      <div>
        <p>{`${account.managedStage} ${account.managedStatus?.email ?? 'none'}`}</p>
        <button type="button" onClick={account.onSignOut}>
          pane sign-out
        </button>
        <button type="button" onClick={account.onOpenSignIn}>
          pane sign-in
        </button>
      </div>
    );
    await openSettings({ provider: 'managed' }, { AI: aiPane });
    fireEvent.click(tab('AI'));
    expect(screen.getByText('in ana@example.com')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'pane sign-out' }));
    await settle();
    expect(core.invoke.mock.calls.filter(([c]) => c === 'managed_sign_out')).toHaveLength(1);
    expect(screen.getByText('email none')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'pane sign-in' }));
    expect(screen.getByRole('dialog', { name: english('signIn.title') })).toBeInTheDocument();
  });

  it.each([
    ['AI', 'ArrowUp', 'About'],
    ['About', 'ArrowDown', 'AI'],
    ['General', 'ArrowDown', 'Shortcut'],
    ['General', 'Home', 'AI'],
    ['General', 'End', 'About'],
    ['General', 'a', null],
  ] as const)('rail key on %s: %s gives %s', (from, key, to) => {
    expect(railKeyTarget(SettingsTabs, from, key)).toBe(to);
  });
});

describe('General pane', () => {
  it('shows both presence switches on Linux; the last one on is locked', async () => {
    await openSettings({ showDockIcon: false, showMenuBarIcon: true });
    expect(screen.getByRole('button', { name: 'Show tray icon' })).toBeDisabled();
    const taskbar = screen.getByRole('button', { name: 'Show in taskbar' });
    expect(taskbar).toBeEnabled();
    fireEvent.click(taskbar);
    expect(stored().showDockIcon).toBe(true);
    expect(screen.getByRole('button', { name: 'Show tray icon' })).toBeEnabled();
  });

  it.each([
    ['en', true, 'Show tray icon', 'Show in taskbar', 'closing the main window minimizes it to the taskbar'],
    ['de', true, 'Symbol im Infobereich anzeigen', 'In der Taskleiste anzeigen', 'in die Taskleiste minimiert'],
    ['ja', true, 'トレイにアイコンを表示', 'タスクバーに表示', 'タスクバーに最小化されます'],
    ['en', false, 'Show menu bar icon', 'Show Dock icon', 'the macOS menu bar'],
  ] as const)('names the presence switches in %s (Linux: %s)', (lng, linux, tray, taskbar, note) => {
    const { container } = render(
      <WithI18n lng={lng}>
        <GeneralPane
          settings={DefaultSettings}
          updateSettings={vi.fn()}
          actions={{ toggle: vi.fn(), togglePresence: vi.fn(), toggleLaunchAtLogin: vi.fn() }}
          showPresence
          linux={linux}
          onSelectLanguage={vi.fn()}
          setThemeSetting={vi.fn()}
          setColorTheme={vi.fn()}
        />
      </WithI18n>,
    );
    // Japanese texts carry zero-width spaces between phrases (where a label may break).
    const unmarked = (text: string | null) => text?.replace(/\u200b/g, '') ?? '';
    expect(screen.getByRole('button', { name: (name) => unmarked(name) === tray })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: (name) => unmarked(name) === taskbar })).toBeInTheDocument();
    // What the pane shows: its text and the notes its help buttons show on hover.
    const tips = [...container.querySelectorAll('[data-tip]')].map((e) => unmarked(e.getAttribute('data-tip')));
    const text = [container.textContent, ...tips].join('\n');
    expect(tips.some((tip) => tip?.includes(note))).toBe(true);
    // A Linux desktop has neither a menu bar of that kind nor a Dock.
    if (linux) expect(text).not.toMatch(/macOS|Dock/);
  });

  it('has no presence switches where the platform lacks them', async () => {
    os = 'windows';
    await openSettings();
    expect(screen.queryByRole('button', { name: english('settings.general.showDockIcon') })).not.toBeInTheDocument();
    expect(screen.queryByRole('button', { name: english('settings.general.showTaskbarIcon') })).not.toBeInTheDocument();
  });

  it.each([
    ['0', 1],
    ['9999', 500],
    ['', 1],
    ['abc', 1],
    ['2.5', 3],
    ['42', 42],
  ])('minimum length "%s" stores %d', (typed, value) => {
    expect(clampMinLength(typed)).toBe(value);
  });

  it('stores a typed minimum length as a whole number', async () => {
    await openSettings();
    fireEvent.change(screen.getByRole('spinbutton', { name: english('settings.general.minTextLength') }), { target: { value: '7.4' } });
    expect(stored().minCopiedTextLength).toBe(7);
  });

  it('lists an unknown translate-to language first as custom, selected', async () => {
    await openSettings({ translateTo: 'Klingon' });
    const list = screen.getByRole('combobox', { name: english('settings.ai.translateTo') }) as HTMLSelectElement;
    expect(list.options[0]!.textContent).toBe('Klingon (custom)');
    expect(list.selectedIndex).toBe(0);
  });

  it('lists languages by English name with their own name', async () => {
    await openSettings();
    const list = screen.getByRole('combobox', { name: english('settings.general.language') }) as HTMLSelectElement;
    expect(list.options[0]!.textContent).toBe('Arabic · العربية');
    expect(list.options).toHaveLength(21);
  });
});

describe('History pane', () => {
  it('auto-clear starts at 60 s with history off and its rows disabled; keep turns history back on', async () => {
    localStorage.setItem(StorageKeys.lastSettingsTab, 'History');
    await openSettings({ historyEnabled: true, clipboardClearSeconds: 0 });
    const delay = screen.getByRole('combobox', { name: english('settings.history.clipboardMode.autoClear') }) as HTMLSelectElement;
    expect(delay).toBeDisabled();
    expect(delay.value).toBe('60');
    fireEvent.click(screen.getByRole('radio', { name: english('settings.history.clipboardMode.autoClear') }));
    expect(stored()).toMatchObject({ clipboardClearSeconds: 60, historyEnabled: false });
    const rows = document.querySelector('fieldset.historyRows')!;
    expect(rows).toBeDisabled();
    expect(rows).toHaveAttribute('aria-disabled', 'true');
    fireEvent.change(delay, { target: { value: '300' } });
    expect(stored().clipboardClearSeconds).toBe(300);
    expect(core.invoke.mock.calls.filter(([c]) => c === 'set_clipboard_clear_secs').at(-1)![1]).toEqual({ secs: 300 });
    fireEvent.click(screen.getByRole('radio', { name: english('settings.history.clipboardMode.keep') }));
    expect(stored()).toMatchObject({ clipboardClearSeconds: 0, historyEnabled: true });
    expect(rows).toBeEnabled();
  });
});

describe('Ignored Apps pane', () => {
  async function openPane(rules: AppSettings['ignoredApps']) {
    localStorage.setItem(StorageKeys.lastSettingsTab, 'Ignored Apps');
    await openSettings({ ignoredApps: rules });
  }

  it('has no header row without rules', async () => {
    await openPane([]);
    expect(screen.queryAllByRole('columnheader')).toHaveLength(0);
  });

  it('shows the id of a rule without a path, and removes it', async () => {
    await openPane([{ name: 'Bitwarden', id: 'bitwarden', path: null, skipHistory: true, skipInlineIcon: true, iconBase64: null }]);
    expect(screen.getAllByRole('columnheader')).toHaveLength(5);
    expect(screen.getByText('bitwarden')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Remove Bitwarden' }));
    expect(stored().ignoredApps).toEqual([]);
  });

  it('the picker searches installed apps in any case and adds the chosen one as the core names it', async () => {
    await openPane([]);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: english('settings.ignoredApps.addApp') }));
      await vi.advanceTimersByTimeAsync(0);
    });
    const picker = screen.getByRole('dialog', { name: english('settings.ignoredApps.pickerTitle') });
    expect(within(picker).getByText(english('settings.ignoredApps.loadingRunning'))).toBeInTheDocument();
    const search = within(picker).getByRole('searchbox');
    expect(document.activeElement).toBe(search);
    fireEvent.click(within(picker).getByRole('tab', { name: english('settings.ignoredApps.sourceInstalled') }));
    await settle();
    // row icons come from the core; an app without one shows the generic symbol
    expect(within(picker).getByText('Safari').closest('button')!.querySelector('img')).toHaveAttribute('src', 'data:image/png;base64,c2FmYXJp');
    expect(within(picker).getByText('Firefox').closest('button')!.querySelector('img')).toBeNull();
    fireEvent.change(search, { target: { value: 'SAF' } });
    expect(within(picker).queryByText('Firefox')).not.toBeInTheDocument();
    fireEvent.change(search, { target: { value: 'zzz' } });
    expect(within(picker).getByText(english('settings.ignoredApps.noMatches'))).toBeInTheDocument();
    fireEvent.change(search, { target: { value: 'fire' } });
    fireEvent.click(within(picker).getByText('Firefox'));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(stored().ignoredApps).toEqual([
      { name: 'Firefox', id: 'firefox-esr', path: '/usr/share/applications/firefox-esr.desktop', skipHistory: true, skipInlineIcon: true, iconBase64: null },
    ]);
  });

  it('browses for a single file without an extension filter', async () => {
    openDialog.mockResolvedValue('/usr/bin/keepassxc');
    await openPane([]);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: english('settings.ignoredApps.browseApp') }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(openDialog).toHaveBeenCalledWith({ multiple: false, directory: false, title: english('settings.ignoredApps.browseApp') });
    expect(stored().ignoredApps.map((r) => r.id)).toEqual(['keepassxc']);
  });
});

describe('Shortcuts pane', () => {
  const press = (key: string, mods: { ctrl?: boolean; meta?: boolean; alt?: boolean; shift?: boolean } = {}) =>
    recordedCombo({ key, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, altKey: !!mods.alt, shiftKey: !!mods.shift });

  it.each([
    ['V', { meta: true, shift: true }, 'Meta+Shift+V'],
    ['S', { alt: true, shift: true }, null],
    ['Shift', { shift: true }, null],
    ['Control', { ctrl: true }, null],
    ['Backspace', {}, ''],
    ['Backspace', { ctrl: true }, 'Ctrl+Backspace'],
    [' ', { ctrl: true }, 'Ctrl+Space'],
    ['a', { ctrl: true }, 'Ctrl+A'],
    ['ArrowUp', { ctrl: true }, 'Ctrl+ArrowUp'],
    ['Escape', { ctrl: true }, 'stop'],
  ] as const)('%s with %o records %s', (key, mods, combo) => {
    expect(press(key, mods)).toBe(combo);
  });

  it('shows Meta as Cmd and Alt as Option only on macOS', () => {
    expect(displayShortcut('Meta+Alt+V', true)).toBe('Cmd+Option+V');
    expect(displayShortcut('Meta+Alt+V', false)).toBe('Meta+Alt+V');
  });

  it('a recorded combo is applied; a refused one leaves the field and says why', async () => {
    localStorage.setItem(StorageKeys.lastSettingsTab, 'Shortcut');
    await openSettings();
    core.invoke.mockImplementation(async (name, args) => {
      if (name === 'set_global_shortcuts' && (args as { popup: string }).popup === 'Ctrl+K') throw 'Could not register popup shortcut Ctrl+K';
      return null;
    });
    const field = screen.getByRole('textbox', { name: english('settings.shortcut.openPanel') }) as HTMLInputElement;
    fireEvent.focus(field);
    await act(async () => {
      fireEvent.keyDown(field, { key: 'k', ctrlKey: true });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(field.value).toBe('Alt+V');
    expect(screen.getByText("Couldn't register Ctrl+K — Could not register popup shortcut Ctrl+K", { selector: '.shortcutStatus' })).toBeInTheDocument();
    await act(async () => {
      fireEvent.keyDown(field, { key: 'j', ctrlKey: true });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(field.value).toBe('Ctrl+J');
    expect(stored().globalShortcut).toBe('Ctrl+J');
  });

  it('reset is disabled at the default and without one; clear is disabled when empty', () => {
    const onApply = vi.fn();
    const { rerender } = render(
      <WithI18n>
        <ShortcutButtons value="" fallback="" onApply={onApply} />
      </WithI18n>,
    );
    expect(screen.getByRole('button', { name: english('settings.shortcut.noDefault') })).toBeDisabled();
    expect(screen.getByRole('button', { name: english('settings.shortcut.clearShortcut') })).toBeDisabled();
    rerender(
      <WithI18n>
        <ShortcutButtons value="Ctrl+9" fallback="Ctrl+1" onApply={onApply} />
      </WithI18n>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Reset to default (Ctrl+1)' }));
    expect(onApply).toHaveBeenCalledWith('Ctrl+1');
  });
});

describe('About pane', () => {
  const build = { version: '1.2.3', commit: 'abc1234' };

  it('copies exactly three diagnostics lines, and the label returns after 2 s', async () => {
    const write = vi.fn(async (_text: string) => {});
    render(
      <WithI18n>
        <AboutPane os="linux" build={build} writeClipboard={write} />
      </WithI18n>,
    );
    expect(screen.getByText(/· Linux$/)).toBeInTheDocument();
    const button = screen.getByRole('button', { name: english('settings.about.copyDiagnosticsAriaLabel') });
    await act(async () => {
      fireEvent.click(button);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(write).toHaveBeenCalledWith('Tolmar Parvelin v1.2.3\nCommit abc1234\nPlatform Linux');
    expect(button.textContent).toBe(english('settings.about.copyDiagnosticsCopied'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect(button.textContent).toBe(english('settings.about.copyDiagnosticsDefault'));
    expect(screen.queryByRole('button', { name: english('updates.actions.checkForUpdates') })).not.toBeInTheDocument();
  });

  it('encodes the support mail subject and body', () => {
    expect(supportMailto('help@x.example', { version: '1.2.3', platform: 'Linux' })).toBe(
      'mailto:help@x.example?subject=Parvelin%20v1.2.3%20%E2%80%94%20support&body=%0A%0A---%0AApp%3A%20Parvelin%20v1.2.3%0APlatform%3A%20Linux',
    );
    expect(diagnosticsText({ ...build, platform: 'Linux' }).split('\n')).toHaveLength(3);
  });

  it('offers the update check only when handed one', () => {
    const check = vi.fn();
    render(
      <WithI18n>
        <AboutPane os="linux" build={build} updateCheck={{ checking: false, check }} />
      </WithI18n>,
    );
    fireEvent.click(screen.getByRole('button', { name: english('updates.actions.checkForUpdates') }));
    expect(check).toHaveBeenCalledOnce();
  });
});
