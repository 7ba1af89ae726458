import { EyeOff, History, Info, Keyboard, ListChecks, PanelLeftClose, PanelLeftOpen, SlidersHorizontal, Sparkles, type LucideIcon } from 'lucide-react';
import { useEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { changeUiLanguage } from '../../i18n/i18n';
import type { SettingsViewContext } from '../main/MainWindow';
import { SettingsTabs, type SettingsTab } from '../main/useMainView';
import { AboutPane } from './AboutPane';
import { GeneralPane } from './GeneralPane';
import { HistoryPane } from './HistoryPane';
import { IgnoredAppsPane } from './IgnoredAppsPane';
import { ShortcutsPane } from './ShortcutsPane';
import { useAccountStatusSync, type AccountStatusSync } from './useAccountStatusSync';
import { hasPresenceSwitches } from './useSettingsSync';

const TAB_ICONS: Record<SettingsTab, LucideIcon> = {
  AI: Sparkles,
  Actions: ListChecks,
  General: SlidersHorizontal,
  Shortcut: Keyboard,
  History: History,
  'Ignored Apps': EyeOff,
  About: Info,
};

const GROUPS = [
  ['settings.groups.ai', ['AI', 'Actions']],
  ['settings.groups.app', ['General', 'Shortcut']],
  ['settings.groups.clipboard', ['History', 'Ignored Apps']],
] as const;

/** The hosted account as the AI tab shows it, with the main window's sign-in and sign-out. */
export interface ManagedAccount extends AccountStatusSync {
  onOpenSignIn: () => void;
  onSignOut: () => void;
}

/** The panes another part of the program supplies; a tab without its pane is left out. */
export type ExtraPanes = Partial<Record<'AI' | 'Actions', ReactNode | ((account: ManagedAccount) => ReactNode)>>;

/** The tab a rail key moves to among `tabs` (in table order), or null for other keys. */
export function railKeyTarget(tabs: readonly SettingsTab[], current: SettingsTab, key: string): SettingsTab | null {
  const i = Math.max(0, tabs.indexOf(current));
  switch (key) {
    case 'ArrowDown':
      return tabs[(i + 1) % tabs.length]!;
    case 'ArrowUp':
      return tabs[(i - 1 + tabs.length) % tabs.length]!;
    case 'Home':
      return tabs[0]!;
    case 'End':
      return tabs[tabs.length - 1]!;
    default:
      return null;
  }
}

export interface SettingsViewProps {
  context: SettingsViewContext;
  extraPanes?: ExtraPanes;
}

/** The settings in place of the main panel: a rail of tabs, the open pane, Save and Close. */
export function SettingsView({ context, extraPanes = {} }: SettingsViewProps) {
  const { t } = useTranslation();
  const { settings, updateSettings, tab, setTab, actions, platform } = context;
  const sync = useAccountStatusSync(context.appManagedStatus, settings.provider);
  const tabs = SettingsTabs.filter((id) => (id === 'AI' || id === 'Actions' ? extraPanes[id] !== undefined : true));
  const shown: SettingsTab = tabs.includes(tab) ? tab : 'General';
  useEffect(() => {
    if (shown !== tab) setTab(shown);
  }, [shown, tab, setTab]);

  const rail = useRef<HTMLDivElement>(null);
  const onRailKey = (e: KeyboardEvent) => {
    const target = railKeyTarget(tabs, shown, e.key);
    if (!target) return;
    e.preventDefault();
    setTab(target);
    rail.current?.querySelector<HTMLElement>(`[data-tab="${target}"]`)?.focus();
  };
  const collapsed = settings.settingsRailCollapsed;
  const railToggle = collapsed ? t('settings.railExpand') : t('settings.railCollapse');

  const tabButton = (id: SettingsTab) => {
    const Icon = TAB_ICONS[id];
    const label = t(`settings.tabs.${id}`);
    return (
      <button
        key={id}
        type="button"
        role="tab"
        data-tab={id}
        aria-selected={shown === id}
        tabIndex={shown === id ? 0 : -1}
        aria-label={collapsed ? label : undefined}
        data-tip={collapsed ? label : undefined}
        onClick={() => setTab(id)}
      >
        <Icon size={16} aria-hidden />
        {collapsed ? null : <span>{label}</span>}
      </button>
    );
  };

  let pane: ReactNode;
  switch (shown) {
    case 'AI':
    case 'Actions': {
      const extra = extraPanes[shown];
      pane = typeof extra === 'function' ? extra({ ...sync, onOpenSignIn: context.onOpenSignIn, onSignOut: context.onSignOut }) : extra;
      break;
    }
    case 'General':
      pane = (
        <GeneralPane
          settings={settings}
          updateSettings={updateSettings}
          actions={actions}
          showPresence={hasPresenceSwitches(platform)}
          linux={platform.isLinux}
          onSelectLanguage={(code) => {
            updateSettings({ language: code });
            void changeUiLanguage(code);
          }}
          setThemeSetting={context.setThemeSetting}
          setColorTheme={context.setColorTheme}
        />
      );
      break;
    case 'Shortcut':
      pane = <ShortcutsPane settings={settings} actions={actions} shortcutStatus={context.shortcutStatus} confirm={context.confirm} />;
      break;
    case 'History':
      pane = <HistoryPane settings={settings} updateSettings={updateSettings} actions={actions} />;
      break;
    case 'Ignored Apps':
      pane = <IgnoredAppsPane settings={settings} actions={actions} />;
      break;
    default:
      pane = <AboutPane os={platform.os} updateCheck={context.updateCheck} onReplayTour={context.replayTour} />;
  }

  return (
    <section className="settingsView">
      {context.updateBanner}
      <div className="settingsBody">
        <nav className={collapsed ? 'settingsRail collapsed' : 'settingsRail'}>
          <div ref={rail} role="tablist" aria-orientation="vertical" aria-label={t('settings.navAriaLabel')} onKeyDown={onRailKey}>
            {GROUPS.map(([groupKey, ids]) => {
              const present = ids.filter((id) => tabs.includes(id));
              if (present.length === 0) return null;
              return (
                <div className="railGroup" key={groupKey}>
                  {collapsed ? null : <div className="railGroupLabel">{t(groupKey)}</div>}
                  {present.map(tabButton)}
                </div>
              );
            })}
            <hr />
            {tabButton('About')}
          </div>
          <button
            type="button"
            className="railToggle"
            aria-label={railToggle}
            data-tip={collapsed ? railToggle : undefined}
            onClick={() => updateSettings({ settingsRailCollapsed: !collapsed })}
          >
            {collapsed ? <PanelLeftOpen size={16} aria-hidden /> : <PanelLeftClose size={16} aria-hidden />}
            {collapsed ? null : <span>{railToggle}</span>}
          </button>
        </nav>
        <div className="settingsPaneArea" role="tabpanel" aria-label={t(`settings.tabs.${shown}`)}>
          {pane}
        </div>
      </div>
      <div className="settingsFooter">
        <button type="button" onClick={context.close}>
          {t('settings.close')}
        </button>
        <button type="button" className="primaryButton" onClick={context.save}>
          {t('settings.save')}
        </button>
      </div>
    </section>
  );
}
