import { statusText, type StatusLine } from '../../i18n/statusLine';
import { RotateCcw, X } from 'lucide-react';
import { useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { configuredActions, shortcutCaption } from '../../actions/catalog';
import type { Confirm } from '../../components/ConfirmModal';
import { DefaultActionShortcuts, DefaultSettings, isMacPlatformText, platformText, type AppSettings } from '../../settings/settings';
import { shortcutFromKeyEvent } from '../main/shortcutCombo';
import type { GlobalShortcutField, SettingsActions } from './useSettingsActions';
import { PaneHeader, Section } from './widgets';

/** A combo as shown to the user: macOS names Alt "Option" and Meta "Cmd". */
export function displayShortcut(combo: string, mac = isMacPlatformText(platformText())): string {
  return shortcutCaption(combo, mac);
}

type KeyPress = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>;

/**
 * What a key press in a recording field does: "stop" (Escape), the empty combo (Backspace
 * without Ctrl, Alt or Meta), nothing (no Ctrl or Meta held, or a modifier alone), or the combo.
 */
export function recordedCombo(e: KeyPress): string | 'stop' | null {
  if (e.key === 'Escape') return 'stop';
  if (e.key === 'Backspace' && !e.ctrlKey && !e.altKey && !e.metaKey) return '';
  if (!e.ctrlKey && !e.metaKey) return null;
  return shortcutFromKeyEvent(e);
}

export interface ShortcutInputProps {
  value: string;
  onChange: (combo: string) => void;
  label: string;
  placeholder?: string;
}

/** A read-only field that records the key combination pressed in it. */
export function ShortcutInput({ value, onChange, label, placeholder }: ShortcutInputProps) {
  const { t } = useTranslation();
  const [recording, setRecording] = useState(false);
  const idle = placeholder ?? t('settings.shortcut.inputPlaceholderIdle');
  return (
    <input
      className="shortcutInput"
      readOnly
      aria-label={label}
      value={recording && value === '' ? '' : displayShortcut(value)}
      placeholder={recording ? t('settings.shortcut.inputPlaceholderRecording') : idle}
      onFocus={() => setRecording(true)}
      onBlur={() => setRecording(false)}
      onKeyDown={(e) => {
        e.preventDefault();
        const combo = recordedCombo(e);
        if (combo === 'stop') e.currentTarget.blur();
        else if (combo !== null) onChange(combo);
      }}
    />
  );
}

export function ShortcutButtons({ value, fallback, onApply }: { value: string; fallback: string; onApply: (combo: string) => void }) {
  const { t } = useTranslation();
  const resetTip = fallback ? t('settings.shortcut.resetToDefault', { shortcut: displayShortcut(fallback) }) : t('settings.shortcut.noDefault');
  const clearTip = t('settings.shortcut.clearShortcut');
  return (
    <>
      <button type="button" className="iconButton" aria-label={resetTip} data-tip={resetTip} disabled={!fallback || value === fallback} onClick={() => onApply(fallback)}>
        <RotateCcw size={14} aria-hidden />
      </button>
      <button type="button" className="iconButton" aria-label={clearTip} data-tip={clearTip} disabled={value === ''} onClick={() => onApply('')}>
        <X size={14} aria-hidden />
      </button>
    </>
  );
}

const GLOBAL_FIELDS = [
  ['globalShortcut', 'settings.shortcut.openPanel'],
  ['inlineShortcut', 'settings.shortcut.openInlineMode'],
  ['captureShortcut', 'settings.shortcut.captureScreenRegion'],
  ['voiceShortcut', 'settings.shortcut.voiceLabel'],
] as const satisfies readonly (readonly [GlobalShortcutField, string])[];

export interface ShortcutsPaneProps {
  settings: AppSettings;
  actions: Pick<SettingsActions, 'applyShortcut' | 'updateShortcut' | 'resetAllShortcuts'>;
  shortcutStatus: StatusLine;
  confirm: Confirm;
}

export function ShortcutsPane({ settings, actions, shortcutStatus, confirm }: ShortcutsPaneProps) {
  const { t } = useTranslation();
  const textActions = configuredActions(settings.actions, t).filter((a) => a.kind === 'text');
  const onResetAll = async () => {
    if (await confirm({ message: t('settings.shortcut.confirmResetAll'), danger: true })) await actions.resetAllShortcuts();
  };
  return (
    <div className="settingsPane">
      <PaneHeader title={t('settings.titles.shortcut')} />
      <Section label={t('settings.shortcut.globalShortcuts')}>
        {GLOBAL_FIELDS.map(([field, key]) => (
          <div className="shortcutRow" key={field}>
            <span>{t(key)}</span>
            <ShortcutInput label={t(key)} value={settings[field]} onChange={(combo) => void actions.applyShortcut(field, combo)} />
            <ShortcutButtons value={settings[field]} fallback={DefaultSettings[field]} onApply={(combo) => void actions.applyShortcut(field, combo)} />
          </div>
        ))}
        <p className="settingsNote">{t('settings.shortcut.registrationNote')}</p>
        {shortcutStatus !== '' ? (
          <p className="shortcutStatus" role="status">
            {statusText(shortcutStatus, t)}
          </p>
        ) : null}
      </Section>
      <Section
        label={t('settings.shortcut.actionShortcuts')}
        action={
          <button type="button" data-tip={t('settings.shortcut.resetAllTip')} onClick={() => void onResetAll()}>
            <RotateCcw size={14} aria-hidden /> {t('settings.shortcut.resetAll')}
          </button>
        }
      >
        {textActions.map((action) => {
          const value = settings.actionShortcuts[action.id] ?? '';
          return (
            <div className="shortcutRow" key={action.id}>
              <span>{action.label}</span>
              <ShortcutInput label={action.label} value={value} onChange={(combo) => actions.updateShortcut(action.id, combo)} />
              <ShortcutButtons
                value={value}
                fallback={DefaultActionShortcuts[action.id] ?? ''}
                onApply={(combo) => actions.updateShortcut(action.id, combo)}
              />
            </div>
          );
        })}
      </Section>
    </div>
  );
}
