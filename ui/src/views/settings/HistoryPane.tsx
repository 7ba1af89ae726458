import { useTranslation } from 'react-i18next';
import type { UpdateSettings } from '../../settings/mainSettings';
import type { AppSettings } from '../../settings/settings';
import type { SettingsActions } from './useSettingsActions';
import { PaneHeader, SecurityNote, Section, SettingRow, SettingsGrid, Switch } from './widgets';

/** The auto-clear delays offered, in seconds, with their labels. */
export const ClearDelays = [
  [10, 'settings.history.clipboardMode.dur10s'],
  [20, 'settings.history.clipboardMode.dur20s'],
  [30, 'settings.history.clipboardMode.dur30s'],
  [60, 'settings.history.clipboardMode.dur1m'],
  [120, 'settings.history.clipboardMode.dur2m'],
  [300, 'settings.history.clipboardMode.dur5m'],
] as const;
const FIRST_CLEAR_DELAY = 60;

const TIMESTAMP_FORMATS = [
  ['relative', 'settings.general.timestampRelative'],
  ['short', 'settings.general.timestampShort'],
  ['24h', 'settings.general.timestamp24h'],
  ['long', 'settings.general.timestampLong'],
] as const;

export interface HistoryPaneProps {
  settings: AppSettings;
  updateSettings: UpdateSettings;
  actions: Pick<SettingsActions, 'toggle'>;
}

export function HistoryPane({ settings: s, updateSettings, actions }: HistoryPaneProps) {
  const { t } = useTranslation();
  const autoClear = s.clipboardClearSeconds > 0;
  const modeLabel = t('settings.history.clipboardMode.autoClear');
  return (
    <div className="settingsPane">
      <PaneHeader title={t('settings.titles.history')} />
      <SettingsGrid>
        <Section wide>
          <fieldset className="clipboardMode">
            <legend>{t('settings.history.clipboardMode.legend')}</legend>
            <label>
              <input type="radio" name="clipboardMode" checked={!autoClear} onChange={() => updateSettings({ historyEnabled: true })} />
              {t('settings.history.clipboardMode.keep')}
            </label>
            <label>
              <input
                type="radio"
                name="clipboardMode"
                checked={autoClear}
                onChange={() => updateSettings({ clipboardClearSeconds: FIRST_CLEAR_DELAY })}
              />
              {modeLabel}
            </label>
            <select
              aria-label={modeLabel}
              disabled={!autoClear}
              value={autoClear ? s.clipboardClearSeconds : FIRST_CLEAR_DELAY}
              onChange={(e) => updateSettings({ clipboardClearSeconds: Number(e.target.value) })}
            >
              {ClearDelays.map(([secs, key]) => (
                <option key={secs} value={secs}>
                  {t(key)}
                </option>
              ))}
            </select>
          </fieldset>
          <fieldset className="historyRows" disabled={autoClear} aria-disabled={autoClear}>
            <SettingRow title={t('settings.history.historyEnabled')} note={t('settings.history.historyEnabledNote')}>
              <Switch on={s.historyEnabled} label={t('settings.history.historyEnabled')} disabled={autoClear} onToggle={() => actions.toggle('historyEnabled')} />
            </SettingRow>
            <SettingRow title={t('settings.general.historyTimestampFormat')} note={t('settings.general.historyTimestampFormatNote')}>
              <select
                aria-label={t('settings.general.historyTimestampFormat')}
                value={s.historyTimestampFormat}
                onChange={(e) => updateSettings({ historyTimestampFormat: e.target.value })}
              >
                {TIMESTAMP_FORMATS.map(([value, key]) => (
                  <option key={value} value={value}>
                    {t(key)}
                  </option>
                ))}
              </select>
            </SettingRow>
            <SettingRow title={t('settings.history.avoidDuplicates')}>
              <Switch on={s.avoidDuplicates} label={t('settings.history.avoidDuplicates')} disabled={autoClear} onToggle={() => actions.toggle('avoidDuplicates')} />
            </SettingRow>
            <SettingRow title={t('settings.history.saveAiResults')}>
              <Switch on={s.saveAiResults} label={t('settings.history.saveAiResults')} disabled={autoClear} onToggle={() => actions.toggle('saveAiResults')} />
            </SettingRow>
            <SettingRow title={t('settings.history.maxClipSize')} note={t('settings.history.maxClipSizeNote')}>
              <span>{t('settings.history.maxClipSizeValue')}</span>
            </SettingRow>
          </fieldset>
        </Section>
      </SettingsGrid>
      <SecurityNote />
    </div>
  );
}
