import { useTranslation } from 'react-i18next';
import type { UpdateState } from './updateChecker';

export interface UpdateBannerProps {
  state: UpdateState;
  onUpdateNow: () => void;
  onLater: () => void;
  onRelaunch: () => void;
  onDismiss: () => void;
  onRetry: () => void;
}

const ICONS: Record<Exclude<UpdateState['phase'], 'idle' | 'checking' | 'noChannel'>, string> = {
  available: '↑',
  downloading: '↑',
  ready: '✓',
  uptodate: '✓',
  error: '!',
};

/** The checker's state at the top of the main window; nothing while idle or checking, nor for a
 * program without an update channel (the About pane says where its updates come from). */
export function UpdateBanner({ state, onUpdateNow, onLater, onRelaunch, onDismiss, onRetry }: UpdateBannerProps) {
  const { t } = useTranslation();
  if (state.phase === 'idle' || state.phase === 'checking' || state.phase === 'noChannel') return null;

  let body;
  switch (state.phase) {
    case 'available':
      body = (
        <>
          <div className="updateBannerTitle">{t('updates.available.title', { version: state.version })}</div>
          {state.notes ? (
            // Release notes come from the update server: shown as text, never as markup.
            <details className="updateBannerNotes">
              <summary>{t('updates.available.whatsNew')}</summary>
              <p>{state.notes}</p>
            </details>
          ) : null}
          <div className="buttonRow">
            <button type="button" className="primaryButton" onClick={onUpdateNow}>
              {t('updates.actions.updateNow')}
            </button>
            <button type="button" onClick={onLater}>
              {t('updates.actions.later')}
            </button>
          </div>
        </>
      );
      break;
    case 'downloading':
      body = (
        <>
          <div className="updateBannerTitle">{t('updates.downloading.title')}</div>
          <div className="updateBannerSub">{t('updates.downloading.progress', { version: state.version, percent: state.percent })}</div>
          <div className="updateBannerProgress">
            <div style={{ width: `${state.percent}%` }} />
          </div>
        </>
      );
      break;
    case 'ready':
      body = (
        <>
          <div className="updateBannerTitle">{t('updates.ready.title')}</div>
          <div className="updateBannerSub">{t('updates.ready.note', { version: state.version })}</div>
          <div className="buttonRow">
            <button type="button" className="primaryButton" onClick={onRelaunch}>
              {t('updates.actions.relaunchNow')}
            </button>
            <button type="button" onClick={onDismiss}>
              {t('updates.actions.onNextLaunch')}
            </button>
          </div>
        </>
      );
      break;
    case 'error':
      body = (
        <>
          <div className="updateBannerTitle">{t('updates.error.title')}</div>
          <div className="updateBannerSub">{state.message}</div>
          <div className="buttonRow">
            <button type="button" className="primaryButton" onClick={onRetry}>
              {t('updates.actions.retry')}
            </button>
            <button type="button" onClick={onDismiss}>
              {t('updates.actions.dismiss')}
            </button>
          </div>
        </>
      );
      break;
    case 'uptodate':
      body = <div className="updateBannerSub">{t('updates.upToDate', { version: state.version })}</div>;
      break;
  }

  return (
    <div className={state.phase === 'error' ? 'updateBanner updateBannerError' : 'updateBanner'} role="status">
      <span className="updateBannerIcon" aria-hidden="true">
        {ICONS[state.phase]}
      </span>
      <div className="updateBannerBody">{body}</div>
      {state.phase === 'downloading' ? null : (
        <button type="button" className="updateBannerClose" aria-label={t('updates.actions.dismiss')} onClick={onDismiss}>
          ✕
        </button>
      )}
    </div>
  );
}
