import { Moon, Settings, Sun } from 'lucide-react';
import type { ReactNode, Ref } from 'react';
import { useTranslation } from 'react-i18next';
import { LogoLockup } from './BrandMark';
import { LanguageSelector } from './LanguageSelector';

export interface TopBarProps {
  topbarRef?: Ref<HTMLElement>;
  activeTab: 'panel' | 'settings';
  language: string;
  effectiveTheme: 'light' | 'dark';
  onSelectLanguage: (code: string) => void;
  onToggleTheme: () => void;
  onToggleSettings?: () => void;
  accountControl?: ReactNode;
}

/** The first row of the main window: the brand, then account, language, light/dark and settings. */
export function TopBar({
  topbarRef,
  activeTab,
  language,
  effectiveTheme,
  onSelectLanguage,
  onToggleTheme,
  onToggleSettings,
  accountControl,
}: TopBarProps) {
  const { t } = useTranslation();
  const inSettings = activeTab === 'settings';
  const themeTip = effectiveTheme === 'dark' ? t('panel.toLightTip') : t('panel.toDarkTip');
  const settingsTip = t('panel.settingsTip');
  return (
    <header ref={topbarRef} className={inSettings ? 'topbar settingsActive' : 'topbar'} data-tour-anchor="topbar">
      <div className="brandRow">
        <LogoLockup variant="compact" tagline={t('panel.tagline')} ariaLabel={t('common.appName')} />
      </div>
      {inSettings ? (
        <div className="topbarTitle" aria-hidden="true">
          {t('settings.appTitle')}
        </div>
      ) : null}
      <div className="topActions">
        {accountControl}
        <LanguageSelector current={language} onSelect={onSelectLanguage} />
        <button type="button" className="iconButton" aria-label={themeTip} data-tip={themeTip} onClick={onToggleTheme}>
          {effectiveTheme === 'dark' ? <Sun size={18} aria-hidden /> : <Moon size={18} aria-hidden />}
        </button>
        <button
          type="button"
          className={inSettings ? 'iconButton active' : 'iconButton'}
          aria-label={settingsTip}
          data-tip={settingsTip}
          aria-pressed={inSettings}
          data-tour-anchor="settings-button"
          onClick={() => onToggleSettings?.()}
        >
          <Settings size={18} aria-hidden />
        </button>
      </div>
    </header>
  );
}
