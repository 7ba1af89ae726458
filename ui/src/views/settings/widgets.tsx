// The small pieces every settings pane is built from.
import { Info, ShieldCheck } from 'lucide-react';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

export function PaneHeader({ title }: { title: string }) {
  return <h2 className="settingsPaneTitle">{title}</h2>;
}

/** The sections in as many columns of at least 440 pixels as fit. */
export function SettingsGrid({ children }: { children: ReactNode }) {
  return <div className="settingsGrid">{children}</div>;
}

export interface SectionProps {
  label?: string;
  action?: ReactNode;
  wide?: boolean;
  /** Written to `data-section`, naming the block for styles and tests. */
  name?: string;
  children: ReactNode;
}

/** A bordered card with an optional label line; a wide one spans the whole grid row. */
export function Section({ label, action, wide = false, name, children }: SectionProps) {
  return (
    <section className={wide ? 'settingsSection wide' : 'settingsSection'} aria-label={label} data-section={name}>
      {label !== undefined || action ? (
        <div className="settingsSectionLabel">
          <span>{label}</span>
          {action}
        </div>
      ) : null}
      {children}
    </section>
  );
}

export interface SettingRowProps {
  title: string;
  note?: string;
  children?: ReactNode;
}

/** A bold title with an optional help button (its tooltip is the note) and the control at the end. */
export function SettingRow({ title, note, children }: SettingRowProps) {
  return (
    <div className="settingRow">
      <span className="settingRowTitle">
        <strong>{title}</strong>
        {note ? (
          <button type="button" className="settingHelp" aria-label={note} data-tip={note}>
            <Info size={14} aria-hidden />
          </button>
        ) : null}
      </span>
      <span className="settingRowControl">{children}</span>
    </div>
  );
}

export interface SwitchProps {
  on: boolean;
  label: string;
  onToggle: () => void;
  disabled?: boolean;
}

/** A button drawn as a track and knob; pressed means on. */
export function Switch({ on, label, onToggle, disabled = false }: SwitchProps) {
  return (
    <button
      type="button"
      className={on ? 'switch on' : 'switch'}
      aria-pressed={on}
      aria-label={label}
      disabled={disabled}
      onClick={onToggle}
    />
  );
}

/** The privacy note shown on the History and About panes. */
export function SecurityNote() {
  const { t } = useTranslation();
  return (
    <aside className="securityNote">
      <ShieldCheck size={18} aria-hidden />
      <div>
        <strong>{t('settings.securityNote.title')}</strong>
        <p>{t('settings.securityNote.body')}</p>
      </div>
    </aside>
  );
}
