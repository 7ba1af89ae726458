import { AppWindow } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import type { InstalledApp } from '../../core/commands';
import { useFacilities } from '../../core/FacilitiesContext';
import type { AppSettings } from '../../settings/settings';
import type { SettingsActions } from './useSettingsActions';
import { PaneHeader } from './widgets';

// Icons are fetched for the first rows of the picker's list only; a search brings others up.
const ICONS_PER_VIEW = 40;

function AppIcon({ base64 }: { base64: string | undefined }) {
  return base64 ? <img src={`data:image/png;base64,${base64}`} width={24} height={24} alt="" /> : <AppWindow size={24} aria-hidden />;
}

export interface IgnoredAppsPaneProps {
  settings: AppSettings;
  actions: Pick<
    SettingsActions,
    'addIgnoredApp' | 'browseForIgnoredApp' | 'chooseIgnoredApp' | 'removeIgnoredApp' | 'setIgnoredAppFlag' | 'picker'
  >;
}

export function IgnoredAppsPane({ settings, actions }: IgnoredAppsPaneProps) {
  const { t } = useTranslation();
  const { openDialog } = useFacilities();
  const rules = settings.ignoredApps;
  return (
    <div className="settingsPane ignoredAppsPane">
      <PaneHeader title={t('settings.titles.ignoredApps')} />
      <p>{t('settings.ignoredApps.intro')}</p>
      <div className="ignoredAppsButtons">
        <button type="button" onClick={() => void actions.addIgnoredApp()}>
          {t('settings.ignoredApps.addApp')}
        </button>
        <button type="button" onClick={() => void actions.browseForIgnoredApp(openDialog)}>
          {t('settings.ignoredApps.browseApp')}
        </button>
      </div>
      <div className="ignoredAppsTable" role="table">
        {rules.length > 0 ? (
          <div className="ignoredAppsRow header" role="row">
            <span role="columnheader" />
            <span role="columnheader">{t('settings.ignoredApps.colApp')}</span>
            <span role="columnheader">{t('settings.ignoredApps.colSkipHistory')}</span>
            <span role="columnheader">{t('settings.ignoredApps.colSkipInlineIcon')}</span>
            <span role="columnheader" />
          </div>
        ) : null}
        {rules.map((rule) => (
          <div className="ignoredAppsRow" role="row" key={rule.id}>
            <span role="cell" className="ignoredAppIcon">
              <AppIcon base64={rule.iconBase64 ?? undefined} />
            </span>
            <span role="cell" className="ignoredAppName">
              <strong>{rule.name}</strong>
              <small>{rule.path ?? rule.id}</small>
            </span>
            <span role="cell">
              <input
                type="checkbox"
                checked={rule.skipHistory}
                aria-label={t('settings.ignoredApps.skipHistoryTip')}
                data-tip={t('settings.ignoredApps.skipHistoryTip')}
                onChange={(e) => actions.setIgnoredAppFlag(rule.id, 'skipHistory', e.target.checked)}
              />
            </span>
            <span role="cell">
              <input
                type="checkbox"
                checked={rule.skipInlineIcon}
                aria-label={t('settings.ignoredApps.skipInlineIconTip')}
                data-tip={t('settings.ignoredApps.skipInlineIconTip')}
                onChange={(e) => actions.setIgnoredAppFlag(rule.id, 'skipInlineIcon', e.target.checked)}
              />
            </span>
            <span role="cell">
              <button
                type="button"
                aria-label={t('settings.ignoredApps.removeAriaLabel', { name: rule.name })}
                onClick={() => actions.removeIgnoredApp(rule.id)}
              >
                {t('settings.ignoredApps.remove')}
              </button>
            </span>
          </div>
        ))}
      </div>
      {actions.picker.open ? <AppPicker picker={actions.picker} onChoose={actions.chooseIgnoredApp} /> : null}
    </div>
  );
}

function AppPicker({ picker, onChoose }: { picker: SettingsActions['picker']; onChoose: (app: InstalledApp) => void }) {
  const { t } = useTranslation();
  const search = useRef<HTMLInputElement>(null);
  useEffect(() => search.current?.focus(), []);
  const running = picker.source === 'running';
  const all = running ? picker.running : picker.installed;
  const load = running ? picker.runningLoad : picker.installedLoad;
  let emptyNote: string;
  if (load === 'loading') emptyNote = t(running ? 'settings.ignoredApps.loadingRunning' : 'settings.ignoredApps.loadingInstalled');
  else if (load === 'done') emptyNote = t(running ? 'status.noRunningApps' : 'status.noInstalledApps');
  else emptyNote = t('status.genericError', { detail: load.error });
  const shown = running ? picker.filteredRunning : picker.filteredInstalled;
  const close = () => picker.setOpen(false);
  const { requestIcon } = picker;
  useEffect(() => {
    for (const app of shown.slice(0, ICONS_PER_VIEW)) if (app.path) requestIcon(app.path);
  }, [shown, requestIcon]);
  return (
    <div className="appPickerScrim" onClick={close}>
      <div
        className="appPicker"
        role="dialog"
        aria-modal="true"
        aria-label={t('settings.ignoredApps.pickerTitle')}
        onClick={(e) => e.stopPropagation()}
      >
        <header>
          <strong>{t('settings.ignoredApps.pickerTitle')}</strong>
          <button type="button" onClick={close}>
            {t('settings.ignoredApps.cancel')}
          </button>
        </header>
        <div className="segmented" role="tablist">
          {(['running', 'installed'] as const).map((source) => (
            <button key={source} type="button" role="tab" aria-selected={picker.source === source} onClick={() => picker.setSource(source)}>
              {t(source === 'running' ? 'settings.ignoredApps.sourceRunning' : 'settings.ignoredApps.sourceInstalled')}
            </button>
          ))}
        </div>
        <input
          ref={search}
          type="search"
          value={picker.query}
          placeholder={t(running ? 'settings.ignoredApps.searchRunning' : 'settings.ignoredApps.searchInstalled')}
          aria-label={t(running ? 'settings.ignoredApps.searchRunning' : 'settings.ignoredApps.searchInstalled')}
          onChange={(e) => picker.setQuery(e.target.value)}
        />
        <ul className="appPickerList">
          {all.length === 0 ? (
            <li className="appPickerNote">{emptyNote}</li>
          ) : shown.length === 0 ? (
            <li className="appPickerNote">{t('settings.ignoredApps.noMatches')}</li>
          ) : (
            shown.map((app) => (
              <li key={`${app.id}\u0000${app.path ?? ''}`}>
                <button type="button" onClick={() => onChoose(app)}>
                  <AppIcon base64={app.path ? picker.icons[app.path] : undefined} />
                  <span>
                    <strong>{app.name}</strong>
                    <small>{app.path ?? app.id}</small>
                  </span>
                </button>
              </li>
            ))
          )}
        </ul>
      </div>
    </div>
  );
}
