import { Bot, Sparkle, Star, Wand, Zap, type LucideIcon } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { TranslateLanguages } from '../../actions/catalog';
import { BrandMark } from '../../components/BrandMark';
import { UiLanguagesByName } from '../../i18n/languages';
import type { UpdateSettings } from '../../settings/mainSettings';
import { InlineActionIcons, type AppSettings, type InlineActionIcon, type ThemeSetting } from '../../settings/settings';
import { ColorThemes } from '../../theme/colorThemes';
import type { SettingsActions } from './useSettingsActions';
import { PaneHeader, Section, SettingRow, SettingsGrid, Switch } from './widgets';

/** The stored minimum length for a typed text: a whole number in 1..500, 1 when empty or not a number. */
export function clampMinLength(text: string): number {
  const value = Number(text);
  if (text.trim() === '' || !Number.isFinite(value)) return 1;
  return Math.min(500, Math.max(1, Math.round(value)));
}

/** The translate-to choices: a stored name outside the list comes first, marked as custom. */
export function translateChoices(stored: string): { value: string; custom: boolean }[] {
  const known = TranslateLanguages.map((value) => ({ value, custom: false }));
  return TranslateLanguages.includes(stored) ? known : [{ value: stored, custom: true }, ...known];
}

const ICONS: Record<Exclude<InlineActionIcon, 'kestrin'>, LucideIcon> = {
  wand: Wand,
  sparkle: Sparkle,
  lightning: Zap,
  star: Star,
  robot: Bot,
};
const ICON_LABELS = {
  kestrin: 'settings.general.iconKestrin',
  wand: 'settings.general.iconWand',
  sparkle: 'settings.general.iconSparkle',
  lightning: 'settings.general.iconLightning',
  star: 'settings.general.iconStar',
  robot: 'settings.general.iconRobot',
} as const;
const APPEARANCES = [
  ['system', 'settings.general.themeSystem'],
  ['light', 'settings.general.themeLight'],
  ['dark', 'settings.general.themeDark'],
] as const;

export interface GeneralPaneProps {
  settings: AppSettings;
  updateSettings: UpdateSettings;
  actions: Pick<SettingsActions, 'toggle' | 'togglePresence' | 'toggleLaunchAtLogin'>;
  /** Whether the tray icon and taskbar switches apply here. */
  showPresence: boolean;
  /** Whether they are named as a Linux desktop names them (tray and taskbar, not menu bar and Dock). */
  linux: boolean;
  onSelectLanguage: (code: string) => void;
  setThemeSetting: (value: ThemeSetting) => void;
  setColorTheme: (value: string) => void;
}

export function GeneralPane({ settings, updateSettings, actions, showPresence, linux, onSelectLanguage, setThemeSetting, setColorTheme }: GeneralPaneProps) {
  const { t } = useTranslation();
  const s = settings;
  const menuBarLocked = s.showMenuBarIcon && !s.showDockIcon;
  const dockLocked = s.showDockIcon && !s.showMenuBarIcon;
  const trayTitle = linux ? t('settings.general.showTrayIcon') : t('settings.general.showMenuBarIcon');
  const trayNote = linux ? t('settings.general.showTrayIconNote') : t('settings.general.showMenuBarIconNote');
  const taskbarTitle = linux ? t('settings.general.showTaskbarIcon') : t('settings.general.showDockIcon');
  const taskbarNote = linux ? t('settings.general.showTaskbarIconNote') : t('settings.general.showDockIconNote');
  const switchRow = (field: 'inlineAutoShow' | 'inlineShortcutEnabled' | 'compactMiniPalette' | 'showRecentActivity' | 'playCompletionSounds' | 'voicePillAutoShow' | 'autoCheckUpdates', title: string, note: string) => (
    <SettingRow title={title} note={note}>
      <Switch on={s[field]} label={title} onToggle={() => actions.toggle(field)} />
    </SettingRow>
  );
  return (
    <div className="settingsPane">
      <PaneHeader title={t('settings.titles.general')} />
      <SettingsGrid>
        <Section label={t('settings.groups.app')}>
          <SettingRow title={t('settings.general.language')}>
            <select aria-label={t('settings.general.language')} value={s.language} onChange={(e) => onSelectLanguage(e.target.value)}>
              {UiLanguagesByName.map((l) => (
                <option key={l.code} value={l.code}>
                  {`${l.englishName} · ${l.nativeName}`}
                </option>
              ))}
            </select>
          </SettingRow>
          <SettingRow title={t('settings.general.launchAtLogin')} note={t('settings.general.launchAtLoginNote')}>
            <Switch on={s.launchAtLogin} label={t('settings.general.launchAtLogin')} onToggle={() => void actions.toggleLaunchAtLogin()} />
          </SettingRow>
          {showPresence ? (
            <>
              <SettingRow title={trayTitle} note={trayNote}>
                <Switch
                  on={s.showMenuBarIcon}
                  label={trayTitle}
                  disabled={menuBarLocked}
                  onToggle={() => actions.togglePresence('showMenuBarIcon')}
                />
              </SettingRow>
              <SettingRow title={taskbarTitle} note={taskbarNote}>
                <Switch
                  on={s.showDockIcon}
                  label={taskbarTitle}
                  disabled={dockLocked}
                  onToggle={() => actions.togglePresence('showDockIcon')}
                />
              </SettingRow>
            </>
          ) : null}
          <SettingRow title={t('settings.general.theme')} note={t('settings.general.themeNote')}>
            <div className="themeSwatches" role="radiogroup" aria-label={t('settings.general.themeAriaLabel')}>
              {ColorThemes.map(({ id, swatch }) => {
                const name = t(`settings.general.themeName.${id}` as 'settings.general.themeName.ember');
                return (
                  <button
                    key={id}
                    type="button"
                    role="radio"
                    aria-checked={s.colorTheme === id}
                    aria-label={name}
                    data-tip={name}
                    className="themeSwatch"
                    style={{ background: swatch.bg }}
                    onClick={() => setColorTheme(id)}
                  >
                    <span className="swatchDot" style={{ background: swatch.primary }} />
                    <span className="swatchDot" style={{ background: swatch.accent }} />
                  </button>
                );
              })}
            </div>
          </SettingRow>
          <SettingRow title={t('settings.general.appearance')} note={t('settings.general.appearanceNote')}>
            <div className="segmented" role="radiogroup" aria-label={t('settings.general.appearanceAriaLabel')}>
              {APPEARANCES.map(([value, key]) => (
                <button key={value} type="button" role="radio" aria-checked={s.theme === value} onClick={() => setThemeSetting(value)}>
                  {t(key)}
                </button>
              ))}
            </div>
          </SettingRow>
        </Section>
        <Section label={t('settings.groups.inlineMode')}>
          {switchRow('inlineAutoShow', t('settings.general.showFloatingIcon'), t('settings.general.showFloatingIconNote'))}
          {switchRow(
            'inlineShortcutEnabled',
            t('settings.general.inlineShortcut', { shortcut: s.inlineShortcut }),
            t('settings.general.inlineShortcutNote'),
          )}
          <SettingRow title={t('settings.general.inlineActionIcon')} note={t('settings.general.inlineActionIconNote')}>
            <div className="inlineIconChoices" role="radiogroup" aria-label={t('settings.general.inlineActionIconAriaLabel')}>
              {InlineActionIcons.map((icon) => {
                const label = t(ICON_LABELS[icon]);
                const Icon = icon === 'kestrin' ? null : ICONS[icon];
                return (
                  <button
                    key={icon}
                    type="button"
                    role="radio"
                    aria-checked={s.inlineActionIcon === icon}
                    aria-label={label}
                    data-tip={label}
                    onClick={() => updateSettings({ inlineActionIcon: icon })}
                  >
                    {Icon ? <Icon size={18} aria-hidden /> : <BrandMark size={18} />}
                  </button>
                );
              })}
            </div>
          </SettingRow>
          {switchRow('compactMiniPalette', t('settings.general.compactMiniPalette'), t('settings.general.compactMiniPaletteNote'))}
        </Section>
        <Section label={t('settings.groups.behavior')} wide>
          <SettingRow title={t('settings.general.minTextLength')} note={t('settings.general.minTextLengthNote')}>
            <input
              type="number"
              min={1}
              max={500}
              aria-label={t('settings.general.minTextLength')}
              value={s.minCopiedTextLength}
              onChange={(e) => updateSettings({ minCopiedTextLength: clampMinLength(e.target.value) })}
            />
          </SettingRow>
          {switchRow('showRecentActivity', t('settings.general.showRecentActivity'), t('settings.general.showRecentActivityNote'))}
          {switchRow('playCompletionSounds', t('settings.general.playCompletionSounds'), t('settings.general.playCompletionSoundsNote'))}
          {switchRow('voicePillAutoShow', t('settings.general.voicePillAutoShow'), t('settings.general.voicePillAutoShowNote'))}
          {switchRow('autoCheckUpdates', t('settings.general.autoCheckUpdates'), t('settings.general.autoCheckUpdatesNote'))}
          <SettingRow title={t('settings.ai.translateTo')}>
            <select aria-label={t('settings.ai.translateTo')} value={s.translateTo} onChange={(e) => updateSettings({ translateTo: e.target.value })}>
              {translateChoices(s.translateTo).map(({ value, custom }) => (
                <option key={`${custom}:${value}`} value={value}>
                  {custom ? `${value} ${t('settings.ai.translateCustomSuffix')}` : value}
                </option>
              ))}
            </select>
          </SettingRow>
        </Section>
      </SettingsGrid>
    </div>
  );
}
