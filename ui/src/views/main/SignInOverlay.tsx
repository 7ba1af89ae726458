// The sign-in dialog: an e-mailed code, or a browser sign-in with Google or Microsoft. Its flow,
// fields and event listeners live as long as the main window; closing only hides it.
import { useCallback, useEffect, useReducer, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, invokeCommand } from '../../core/bridge';
import type { AccountStatus } from '../../core/commands';
import { useCoreEvent } from '../../core/useCoreEvent';
import { statusText } from '../../i18n/statusLine';
import { INITIAL_SIGN_IN_FLOW, signInFlowReducer, type OAuthProvider } from './signInFlow';
import { isAccountStatus } from './useAccount';

const CODE_LENGTH = 6;

/** The core's provider name for a button of the dialog. */
const CORE_PROVIDER = { google: 'google', microsoft: 'azure' } as const;

export interface SignInOverlayProps {
  open: boolean;
  onClose: () => void;
  /** A sign-in finished with this account (also while the dialog is closed). */
  onSignedIn: (status: AccountStatus) => void;
}

/** Keeps the digits of a typed code. */
export function codeDigits(text: string): string {
  return text.replace(/[^0-9]/g, '');
}

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    await invokeCommand('write_clipboard', { text });
  }
}

export function SignInOverlay({ open, onClose, onSignedIn }: SignInOverlayProps) {
  const { t } = useTranslation();
  const [flow, dispatch] = useReducer(signInFlowReducer, INITIAL_SIGN_IN_FLOW);
  const [emailField, setEmailField] = useState('');
  const [codeField, setCodeField] = useState('');
  const [authorizeUrl, setAuthorizeUrl] = useState<string | null>(null);

  // A browser sign-in still running in the core keeps its waiting block and link when the dialog
  // opens again, so that a second one cannot start over it.
  const waiting = flow.oauthWaiting !== null;
  useEffect(() => {
    if (!open) return;
    if (!waiting) {
      dispatch({ type: 'OAUTH_DONE' });
      setAuthorizeUrl(null);
    }
    if (flow.stage === 'done') dispatch({ type: 'BACK' });
    // Only the opening resets; later changes of the flow belong to the open dialog.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  useCoreEvent<unknown>('oauth-authorize-url', ({ payload }) => {
    if (typeof payload === 'string') setAuthorizeUrl(payload);
  });
  useCoreEvent<unknown>('oauth-result', ({ payload }) => {
    if (typeof payload !== 'object' || payload === null) return;
    const { status, message, account } = payload as { status?: unknown; message?: unknown; account?: unknown };
    if (typeof status !== 'string') return;
    dispatch({ type: 'OAUTH_RESULT', status, message: typeof message === 'string' ? message : null });
    if (status === 'success' && isAccountStatus(account)) onSignedIn({ email: account.email });
  });

  useEffect(() => {
    if (!open) return;
    // Escape closes the dialog before the window's own keys hide the window.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open, onClose]);

  const sendCode = useCallback(() => {
    const email = emailField;
    invokeCommand('managed_request_code', { email }).then(
      () => dispatch({ type: 'CODE_SENT', email }),
      (reason: unknown) => dispatch({ type: 'ERROR', message: errorText(reason) }),
    );
  }, [emailField]);

  const verify = useCallback(() => {
    invokeCommand('managed_verify_code', { email: flow.email, code: codeField }).then(
      (answer) => {
        dispatch({ type: 'SIGNED_IN' });
        if (isAccountStatus(answer)) onSignedIn({ email: answer.email });
      },
      (reason: unknown) => dispatch({ type: 'ERROR', message: errorText(reason) }),
    );
  }, [flow.email, codeField, onSignedIn]);

  const startBrowserSignIn = useCallback(
    (provider: OAuthProvider) => {
      dispatch({ type: 'OAUTH_START', provider });
      setAuthorizeUrl(null);
      invokeCommand('managed_oauth_signin', {
        provider: CORE_PROVIDER[provider],
        email: emailField === '' ? null : emailField,
      }).catch((reason: unknown) => dispatch({ type: 'OAUTH_RESULT', status: 'error', message: errorText(reason) }));
    },
    [emailField],
  );

  const cancelBrowserSignIn = useCallback(() => {
    invokeCommand('managed_oauth_cancel').catch(() => {});
  }, []);

  const copyLink = useCallback(() => {
    if (authorizeUrl !== null) copyText(authorizeUrl).catch(() => {});
  }, [authorizeUrl]);

  if (!open) return null;
  return (
    <div className="signInBackdrop" role="presentation">
      <div className="signInCard" role="dialog" aria-modal="true" aria-labelledby="signInTitle">
        <button type="button" className="signInClose" aria-label={t('signIn.close')} onClick={onClose}>
          ✕
        </button>
        <h2 id="signInTitle">{t('signIn.title')}</h2>
        {flow.stage === 'code' ? <p className="signInBlurb">{t('signIn.codeSentBlurb', { email: flow.email })}</p> : null}
        {flow.error !== null ? (
          <p className="signInError" role="alert">
            {flow.error}
          </p>
        ) : null}
        {flow.oauthError !== null ? (
          <p className="signInError" role="alert">
            {statusText(flow.oauthError, t)}
          </p>
        ) : null}
        {waiting ? (
          <div className="signInWaiting">
            <div className="signInWaitingTitle">{t('settings.ai.managed.oauth.waiting')}</div>
            <div className="signInHint">{t('signIn.opensBrowser')}</div>
            <p className="signInGuidance">{t('settings.ai.managed.oauth.guidance')}</p>
            <div className="buttonRow">
              <button type="button" disabled={authorizeUrl === null} onClick={copyLink}>
                {t('settings.ai.managed.oauth.copyLink')}
              </button>
              <button type="button" onClick={cancelBrowserSignIn}>
                {t('settings.ai.managed.oauth.cancel')}
              </button>
            </div>
          </div>
        ) : null}
        {flow.stage === 'email' && !waiting ? (
          <div className="signInForm">
            <label className="signInLabel">
              {t('signIn.emailLabel')}
              {/* Plain text: an email input would trim what the user typed before it is sent. */}
              <input
                type="text"
                inputMode="email"
                value={emailField}
                placeholder={t('signIn.emailPlaceholder')}
                autoComplete="email"
                onChange={(event) => setEmailField(event.target.value)}
              />
            </label>
            <button type="button" className="primaryButton" disabled={emailField === ''} onClick={sendCode}>
              {t('signIn.sendCode')}
            </button>
            <div className="signInDivider">{t('signIn.orContinueWith')}</div>
            <button type="button" onClick={() => startBrowserSignIn('google')}>
              {t('signIn.continueGoogle')}
            </button>
            <button type="button" onClick={() => startBrowserSignIn('microsoft')}>
              {t('signIn.continueMicrosoft')}
            </button>
            <div className="signInHint">{t('signIn.opensBrowser')}</div>
          </div>
        ) : null}
        {flow.stage === 'code' ? (
          <div className="signInForm">
            <input
              type="text"
              inputMode="numeric"
              autoComplete="one-time-code"
              value={codeField}
              placeholder={t('signIn.codePlaceholder')}
              aria-label={t('signIn.codeLabel')}
              onChange={(event) => setCodeField(codeDigits(event.target.value))}
            />
            <div className="buttonRow">
              <button type="button" onClick={() => dispatch({ type: 'BACK' })}>
                {t('signIn.back')}
              </button>
              <button type="button" className="primaryButton" disabled={codeField.length < CODE_LENGTH} onClick={verify}>
                {t('signIn.verify')}
              </button>
            </div>
          </div>
        ) : null}
      </div>
    </div>
  );
}
