import { useCallback, useContext, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invokeCommand } from '../../core/bridge';
import { FacilitiesContext } from '../../core/FacilitiesContext';
import type { CommandName } from '../../core/commands';

const ACCESSIBILITY_PANE = 'x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility';
const SCREEN_RECORDING_PANE = 'x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture';

export interface MacPermRowProps {
  name: string;
  why: string;
  granted: boolean;
  grantLabel: string;
  /** Without it the row has no grant button (nothing can be granted from here). */
  onGrant?: () => void;
}

export function MacPermRow({ name, why, granted, grantLabel, onGrant }: MacPermRowProps) {
  const { t } = useTranslation();
  return (
    <div className="macPermRow">
      <span className={granted ? 'macPermDot macPermDotOn' : 'macPermDot'} aria-hidden="true" />
      <div className="macPermRowBody">
        <p className="macPermRowName" dir="auto">
          {name}
          <span className="macPermRowState">
            {' · '}
            {granted ? t('macPermissions.granted') : t('macPermissions.notGranted')}
          </span>
        </p>
        <p className="macPermRowWhy" dir="auto">
          {why}
        </p>
      </div>
      {!granted && onGrant ? (
        <button type="button" className="secondaryButton" onClick={onGrant}>
          {grantLabel}
        </button>
      ) : null}
    </div>
  );
}

export interface MacPermCardProps {
  showScreenRecording?: boolean;
  /**
   * On Linux the status reports what the session offers (X11 with XTEST and XInput2), which no
   * request can change: the card then explains the session, has no grant buttons, and shows only
   * once a status has said that something is missing.
   */
  linux?: boolean;
}

/** Request first (any prompt comes before the settings pane), then open the pane; failures are dropped. */
async function grant(request: CommandName & `macos_request_${string}`, pane: string): Promise<void> {
  await invokeCommand(request).catch(() => {});
  await invokeCommand('open_url', { url: pane }).catch(() => {});
}

/** What the program still lacks of the platform's permissions, with a way to grant them and relaunch. */
export function MacPermCard({ showScreenRecording = false, linux = false }: MacPermCardProps) {
  const { t } = useTranslation();
  const facilities = useContext(FacilitiesContext);
  const [accessibility, setAccessibility] = useState(false);
  const [screenRecording, setScreenRecording] = useState(false);
  const [known, setKnown] = useState(false);

  const refresh = useCallback(() => {
    invokeCommand('macos_permission_status').then(
      (status) => {
        // An answer that is not a status is treated like a failed call: the last state stays.
        if (typeof status !== 'object' || status === null) return;
        setAccessibility(status.accessibility === true);
        setScreenRecording(status.screen_recording === true);
        setKnown(true);
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    refresh();
    window.addEventListener('focus', refresh);
    return () => window.removeEventListener('focus', refresh);
  }, [refresh]);

  const wantsScreenRow = showScreenRecording && !screenRecording;
  if ((accessibility && !wantsScreenRow) || (linux && !known)) return null;
  const anyGranted = accessibility || screenRecording;

  return (
    <div className="macPermCard" role="status">
      <p className="macPermTitle">{t('macPermissions.title')}</p>
      <p className="macPermIntro">{linux ? t('macPermissions.introLinux') : t('macPermissions.intro')}</p>
      <MacPermRow
        name={t('macPermissions.accessibilityName')}
        why={t('macPermissions.accessibilityWhy')}
        granted={accessibility}
        grantLabel={t('macPermissions.grantAccessibility')}
        onGrant={linux ? undefined : () => void grant('macos_request_accessibility', ACCESSIBILITY_PANE)}
      />
      {showScreenRecording ? (
        <MacPermRow
          name={t('macPermissions.screenRecordingName')}
          why={t('macPermissions.screenRecordingWhy')}
          granted={screenRecording}
          grantLabel={t('macPermissions.grantScreenRecording')}
          onGrant={linux ? undefined : () => void grant('macos_request_screen_recording', SCREEN_RECORDING_PANE)}
        />
      ) : null}
      <div className="macPermActions">
        <button type="button" className="secondaryButton" onClick={refresh}>
          {t('macPermissions.recheck')}
        </button>
        {anyGranted ? (
          <button type="button" className="primaryButton" onClick={() => void facilities?.relaunchApp().catch(() => {})}>
            {t('macPermissions.relaunch')}
          </button>
        ) : null}
      </div>
      {anyGranted ? <p className="macPermRelaunchHint">{t('macPermissions.relaunchHint')}</p> : null}
    </div>
  );
}
