// The sign-in dialog's flow: the e-mail code stages and the state of a browser sign-in.
import { statusMessage, type StatusLine } from '../../i18n/statusLine';

export type SignInStage = 'email' | 'code' | 'done';
export type OAuthProvider = 'google' | 'microsoft';

export interface SignInFlow {
  stage: SignInStage;
  /** The address the code was sent to. */
  email: string;
  /** The last failure of the e-mail flow. */
  error: string | null;
  /** The provider whose browser sign-in is running. */
  oauthWaiting: OAuthProvider | null;
  /** The last failure of a browser sign-in: the core's text, or one of the dialog's own messages. */
  oauthError: StatusLine | null;
}

export type SignInFlowAction =
  | { type: 'CODE_SENT'; email: string }
  | { type: 'SIGNED_IN' }
  | { type: 'ERROR'; message: string }
  | { type: 'OAUTH_START'; provider: OAuthProvider }
  | { type: 'OAUTH_DONE' }
  | { type: 'OAUTH_RESULT'; status: string; message: string | null }
  | { type: 'BACK' };

export const INITIAL_SIGN_IN_FLOW: SignInFlow = { stage: 'email', email: '', error: null, oauthWaiting: null, oauthError: null };

function oauthErrorFor(status: string, message: string | null): StatusLine | null {
  if (status === 'error') return message ?? statusMessage('signIn.failed');
  if (status === 'timeout') return statusMessage('signIn.browserTimeout');
  return null;
}

export function signInFlowReducer(state: SignInFlow, action: SignInFlowAction): SignInFlow {
  switch (action.type) {
    case 'CODE_SENT':
      return { ...state, stage: 'code', email: action.email, error: null };
    case 'SIGNED_IN':
      return { ...state, stage: 'done', error: null, oauthWaiting: null };
    case 'ERROR':
      return { ...state, error: action.message, oauthWaiting: null };
    case 'OAUTH_START':
      return { ...state, oauthWaiting: action.provider, error: null, oauthError: null };
    case 'OAUTH_DONE':
      return { ...state, oauthWaiting: null, oauthError: null };
    case 'OAUTH_RESULT':
      return { ...state, oauthWaiting: null, oauthError: oauthErrorFor(action.status, action.message) };
    case 'BACK':
      return { ...state, stage: 'email', error: null };
    default:
      return state;
  }
}
