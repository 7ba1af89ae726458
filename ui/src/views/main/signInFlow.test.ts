import { describe, expect, it } from 'vitest';
import { englishStatus } from '../../test/i18nForTests';
import { INITIAL_SIGN_IN_FLOW, signInFlowReducer, type SignInFlow, type SignInFlowAction } from './signInFlow';

// Every field set, so that each row shows which fields its action touches.
const BUSY: SignInFlow = { stage: 'code', email: 'a@b.c', error: 'old error', oauthWaiting: 'google', oauthError: 'old oauth error' };

describe('sign-in flow', () => {
  it.each<[string, SignInFlowAction, Partial<SignInFlow>]>([
    ['CODE_SENT', { type: 'CODE_SENT', email: ' x@y.z ' }, { stage: 'code', email: ' x@y.z ', error: null }],
    ['SIGNED_IN', { type: 'SIGNED_IN' }, { stage: 'done', error: null, oauthWaiting: null }],
    ['ERROR', { type: 'ERROR', message: 'That code didn\'t work. Request a new one.' }, { error: 'That code didn\'t work. Request a new one.', oauthWaiting: null }],
    ['OAUTH_START', { type: 'OAUTH_START', provider: 'microsoft' }, { oauthWaiting: 'microsoft', error: null, oauthError: null }],
    ['OAUTH_DONE', { type: 'OAUTH_DONE' }, { oauthWaiting: null, oauthError: null }],
    ['BACK', { type: 'BACK' }, { stage: 'email', error: null }],
    ['OAUTH_RESULT error', { type: 'OAUTH_RESULT', status: 'error', message: 'Sign-in was declined (access_denied).' }, { oauthWaiting: null, oauthError: 'Sign-in was declined (access_denied).' }],
    ['OAUTH_RESULT success', { type: 'OAUTH_RESULT', status: 'success', message: null }, { oauthWaiting: null, oauthError: null }],
    ['OAUTH_RESULT canceled', { type: 'OAUTH_RESULT', status: 'canceled', message: null }, { oauthWaiting: null, oauthError: null }],
  ])('%s changes only its fields', (_name, action, changed) => {
    expect(signInFlowReducer(BUSY, action)).toEqual({ ...BUSY, ...changed });
  });

  it.each([
    ['error', null, 'Sign-in failed.'],
    ['timeout', null, 'Didn\'t hear back from the browser. Try again or use email.'],
    ['timeout', 'ignored', 'Didn\'t hear back from the browser. Try again or use email.'],
  ])('OAUTH_RESULT %s with message %j reads "%s"', (status, message, text) => {
    const next = signInFlowReducer(BUSY, { type: 'OAUTH_RESULT', status, message });
    expect(next.oauthWaiting).toBeNull();
    expect(englishStatus(next.oauthError!)).toBe(text);
  });

  it('leaves the state as it is for an unknown action', () => {
    const unknown = { type: 'RESET' } as unknown as SignInFlowAction;
    expect(signInFlowReducer(BUSY, unknown)).toBe(BUSY);
    expect(INITIAL_SIGN_IN_FLOW).toEqual({ stage: 'email', email: '', error: null, oauthWaiting: null, oauthError: null });
  });
});
