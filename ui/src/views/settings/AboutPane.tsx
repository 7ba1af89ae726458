import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { openExternalUrl, quitApp } from '../../core/app';
import { platformDisplayName } from '../../core/platform';
import { APP_COMMIT, APP_VERSION, MAKER_SITE } from '../../core/version';
import { LogoLockup } from '../../components/BrandMark';
import { SecurityNote } from './widgets';

const COPIED_LABEL_MS = 2000;

export interface BuildFacts {
  version: string;
  commit: string;
  /** The platform's display name ("Linux"). */
  platform: string;
}

/** The three diagnostics lines. */
export function diagnosticsText({ version, commit, platform }: BuildFacts): string {
  return `Tolmar Parvelin v${version}\nCommit ${commit}\nPlatform ${platform}`;
}

/** The support mail link with its subject and body percent-encoded. */
export function supportMailto(address: string, { version, platform }: Pick<BuildFacts, 'version' | 'platform'>): string {
  const subject = `Parvelin v${version} — support`;
  const body = `\n\n---\nApp: Parvelin v${version}\nPlatform: ${platform}`;
  return `mailto:${address}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

/** The manual update check the main window hands in when the program can update itself. */
export interface UpdateCheck {
  checking: boolean;
  check: () => void;
  /** A check found that this program has no update channel: it is updated where it was installed. */
  fromInstaller?: boolean;
}

export interface AboutPaneProps {
  /** The platform as the core names it (`get_platform`), null while unknown. */
  os: string | null;
  /** Shown only when given: updates are not supported otherwise. */
  updateCheck?: UpdateCheck;
  /** Replays the welcome tour; the button shows only when given. */
  onReplayTour?: () => void;
  /** Writes the diagnostics (the page's own clipboard access by default). */
  writeClipboard?: (text: string) => Promise<void>;
  build?: Pick<BuildFacts, 'version' | 'commit'>;
}

function pageClipboardWrite(text: string): Promise<void> {
  return navigator.clipboard.writeText(text);
}

/** The answer of a check in a program without an update channel, brought into view below the
 * button that asked. */
function UpdatesFromInstaller() {
  const { t } = useTranslation();
  const note = useRef<HTMLParagraphElement>(null);
  useEffect(() => note.current?.scrollIntoView?.({ block: 'nearest' }), []);
  return (
    <p ref={note} className="aboutUpdateNote" role="status">
      {t('settings.about.updatesFromInstaller')}
    </p>
  );
}

export function AboutPane({ os, updateCheck, onReplayTour, writeClipboard = pageClipboardWrite, build }: AboutPaneProps) {
  const { t } = useTranslation();
  const facts: BuildFacts = { version: build?.version ?? APP_VERSION, commit: build?.commit ?? APP_COMMIT, platform: platformDisplayName(os) };
  const [copyState, setCopyState] = useState<'idle' | 'copied' | 'failed'>('idle');
  useEffect(() => {
    if (copyState === 'idle') return;
    const timer = window.setTimeout(() => setCopyState('idle'), COPIED_LABEL_MS);
    return () => window.clearTimeout(timer);
  }, [copyState]);
  const copyDiagnostics = () => {
    writeClipboard(diagnosticsText(facts)).then(
      () => setCopyState('copied'),
      () => setCopyState('failed'),
    );
  };
  const supportAddress = t('settings.about.supportEmail');
  const copyLabel =
    copyState === 'copied'
      ? t('settings.about.copyDiagnosticsCopied')
      : copyState === 'failed'
        ? t('settings.about.copyDiagnosticsFailed')
        : t('settings.about.copyDiagnosticsDefault');
  const siteHost = MAKER_SITE.replace(/^https?:\/\//, '');
  return (
    <div className="settingsPane aboutPane">
      <LogoLockup variant="hero" tagline={t('settings.about.tagline')} ariaLabel={t('common.appName')} />
      <p className="aboutBuild">
        <strong>v{facts.version}</strong> · {t('settings.about.commitLabel')} <code>{facts.commit}</code> · {facts.platform}
      </p>
      <p>
        {t('settings.about.builtBy')}{' '}
        <a href={MAKER_SITE} onClick={(e) => (e.preventDefault(), void openExternalUrl(MAKER_SITE))}>
          Tolmar Studio
        </a>
      </p>
      <p>
        {t('settings.about.needHelp')} <a href={supportMailto(supportAddress, facts)}>{supportAddress}</a>
      </p>
      <div className="aboutButtons">
        <button type="button" onClick={() => void openExternalUrl(MAKER_SITE)}>
          {t('settings.about.studioButton')}
        </button>
        <a href={MAKER_SITE} onClick={(e) => (e.preventDefault(), void openExternalUrl(MAKER_SITE))}>
          {siteHost}
        </a>
        <button type="button" aria-label={t('settings.about.copyDiagnosticsAriaLabel')} onClick={copyDiagnostics}>
          {copyLabel}
        </button>
        {onReplayTour ? (
          <button type="button" aria-label={t('settings.about.replayTourAriaLabel')} onClick={onReplayTour}>
            {t('settings.about.replayTour')}
          </button>
        ) : null}
        {updateCheck ? (
          <button type="button" disabled={updateCheck.checking} onClick={updateCheck.check}>
            {updateCheck.checking ? t('settings.about.checkingForUpdates') : t('updates.actions.checkForUpdates')}
          </button>
        ) : null}
        <button type="button" onClick={() => void openExternalUrl(`${MAKER_SITE}/parvelin/help`)}>
          {t('settings.about.helpButton')}
        </button>
        <button type="button" onClick={() => void quitApp()}>
          {t('settings.about.quitButton')}
        </button>
      </div>
      {updateCheck?.fromInstaller ? <UpdatesFromInstaller /> : null}
      <SecurityNote />
    </div>
  );
}
