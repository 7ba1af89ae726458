import { useCallback, useRef } from 'react';
import { useConfirm } from '../../components/ConfirmModal';
import { TopBar } from '../../components/TopBar';
import { useWindowAutoHeight } from '../../components/WindowAutoHeight';
import { changeUiLanguage } from '../../i18n/i18n';
import { useMainSettings } from '../../settings/mainSettings';
import { oppositeTheme } from '../../theme/theme';
import { useThemeSync } from '../../theme/useThemeSync';

export interface MainWindowProps {
  /** Opens the settings view (which a later view provides); without it the button does nothing. */
  onOpenSettings?: () => void;
}

/** The main window's view: the top bar over the panel and the footer (their content comes later). */
export function MainWindow({ onOpenSettings }: MainWindowProps) {
  const { settings, updateSettings } = useMainSettings();
  const { effectiveTheme, setThemeSetting } = useThemeSync(settings.theme, settings.colorTheme, updateSettings);
  const { confirmModal } = useConfirm();
  const topbarRef = useRef<HTMLElement>(null);
  const panelContentRef = useRef<HTMLDivElement>(null);
  const footerRef = useRef<HTMLElement>(null);

  useWindowAutoHeight(topbarRef, panelContentRef, footerRef, [
    settings.historyEnabled,
    settings.historyCardsCollapsed,
    settings.actionDisplay,
    settings.language,
    effectiveTheme,
  ]);

  const onSelectLanguage = useCallback(
    (code: string) => {
      updateSettings({ language: code });
      void changeUiLanguage(code);
    },
    [updateSettings],
  );

  return (
    <div className="main-window shell" data-view="main" data-density="compact">
      <TopBar
        topbarRef={topbarRef}
        activeTab="panel"
        language={settings.language}
        effectiveTheme={effectiveTheme}
        onSelectLanguage={onSelectLanguage}
        onToggleTheme={() => setThemeSetting(oppositeTheme(effectiveTheme))}
        onToggleSettings={onOpenSettings}
      />
      <section className="panel">
        <div className="panelContent" ref={panelContentRef} />
      </section>
      <footer ref={footerRef} />
      {confirmModal}
    </div>
  );
}
