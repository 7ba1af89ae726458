import { act, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore, removeFakeCore, type FakeCore } from '../../test/fakeCore';
import { WithI18n, english } from '../../test/i18nForTests';
import { SignInOverlay, codeDigits } from './SignInOverlay';

let core: FakeCore;
/** Answers by command name: a value resolves, an Error rejects with its message as the core's text. */
let answers: Record<string, unknown>;
const onClose = vi.fn();
const onSignedIn = vi.fn();

function overlay(open: boolean) {
  return (
    <StrictMode>
      <WithI18n>
        <SignInOverlay open={open} onClose={onClose} onSignedIn={onSignedIn} />
      </WithI18n>
    </StrictMode>
  );
}

async function settle() {
  await act(async () => {
    await Promise.resolve();
  });
}

async function mount(open = true) {
  const view = render(overlay(open));
  await settle();
  return view;
}

const calls = (name: string) => core.invoke.mock.calls.filter(([c]) => c === name).map(([, args]) => args);
const button = (key: string) => screen.getByRole('button', { name: english(key) });
const emailField = () => screen.getByRole('textbox', { name: english('signIn.emailLabel') }) as HTMLInputElement;
const codeField = () => screen.getByRole('textbox', { name: english('signIn.codeLabel') }) as HTMLInputElement;
const errorLines = () => screen.queryAllByRole('alert').map((e) => e.textContent);
const deliver = (event: string, payload: unknown) => act(() => core.deliver(event, payload));

async function typeEmail(text: string) {
  fireEvent.change(emailField(), { target: { value: text } });
}

async function sendCode(email: string) {
  await typeEmail(email);
  fireEvent.click(button('signIn.sendCode'));
  await settle();
}

beforeEach(() => {
  answers = {};
  onClose.mockReset();
  onSignedIn.mockReset();
  core = installFakeCore(async (command) => {
    const answer = answers[command] ?? null;
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
});
afterEach(() => removeFakeCore());

describe('e-mail code', () => {
  it('keeps digits only and enables Verify from the sixth digit', () => {
    expect(codeDigits('12a3b4c56')).toBe('123456');
    expect(codeDigits('٣x')).toBe('');
  });

  it('sends the address as typed, shows the code stage, and verifies with the address the code went to', async () => {
    await mount();
    expect(button('signIn.sendCode')).toBeDisabled();
    await typeEmail(' ');
    expect(button('signIn.sendCode')).toBeEnabled();

    let release = () => {};
    answers.managed_request_code = new Promise<null>((resolve) => (release = () => resolve(null)));
    await typeEmail(' ana@example.com ');
    fireEvent.click(button('signIn.sendCode'));
    await typeEmail('other@example.com'); // changed while the request runs
    await act(async () => release());
    expect(calls('managed_request_code')).toEqual([{ email: ' ana@example.com ' }]);
    expect(screen.getByText('We sent a 6-digit code to  ana@example.com . Enter it below to verify and sign in.', { normalizer: (s) => s })).toBeInTheDocument();

    fireEvent.change(codeField(), { target: { value: '12a3b' } });
    expect(codeField().value).toBe('123');
    fireEvent.change(codeField(), { target: { value: '12a3b4c5' } });
    expect(codeField().value).toBe('12345');
    expect(button('signIn.verify')).toBeDisabled();
    fireEvent.change(codeField(), { target: { value: '12a3b4c56' } });
    expect(codeField().value).toBe('123456');
    expect(button('signIn.verify')).toBeEnabled();

    answers.managed_verify_code = { email: 'ana@example.com' };
    fireEvent.click(button('signIn.verify'));
    await settle();
    expect(calls('managed_verify_code')).toEqual([{ email: ' ana@example.com ', code: '123456' }]);
    expect(onSignedIn).toHaveBeenCalledTimes(1);
    expect(onSignedIn).toHaveBeenCalledWith({ email: 'ana@example.com' });
  });

  it('shows each refusal as sent, as text, and keeps the dialog on its stage', async () => {
    await mount();
    answers.managed_request_code = new Error('Couldn\'t send the code. Check the email and try again.');
    await sendCode('x');
    expect(errorLines()).toEqual(['Couldn\'t send the code. Check the email and try again.']);
    expect(emailField().value).toBe('x');

    answers.managed_request_code = null;
    await sendCode('ana@example.com');
    expect(errorLines()).toEqual([]);
    answers.managed_verify_code = new Error('<b>That code</b> didn\'t work.');
    fireEvent.change(codeField(), { target: { value: '000000' } });
    fireEvent.click(button('signIn.verify'));
    await settle();
    expect(errorLines()).toEqual(['<b>That code</b> didn\'t work.']);
    expect(document.querySelector('.signInCard b')).toBeNull();
    expect(onSignedIn).not.toHaveBeenCalled();
  });

  it('Back returns to the form with the address kept; a reopening keeps the code stage, a finished sign-in starts over', async () => {
    const view = await mount();
    await sendCode('ana@example.com');
    fireEvent.click(button('signIn.back'));
    expect(emailField().value).toBe('ana@example.com');

    await sendCode('ana@example.com');
    answers.managed_verify_code = new Error('That code didn\'t work. Request a new one.');
    fireEvent.change(codeField(), { target: { value: '111111' } });
    fireEvent.click(button('signIn.verify'));
    await settle();
    view.rerender(overlay(false));
    expect(screen.queryByRole('dialog')).toBeNull();
    view.rerender(overlay(true));
    await settle();
    expect(codeField().value).toBe('111111');
    expect(errorLines()).toEqual(['That code didn\'t work. Request a new one.']);

    answers.managed_verify_code = { email: 'ana@example.com' };
    fireEvent.click(button('signIn.verify'));
    await settle();
    view.rerender(overlay(false));
    view.rerender(overlay(true));
    await settle();
    expect(emailField().value).toBe('ana@example.com');
    expect(screen.queryByRole('textbox', { name: english('signIn.codeLabel') })).toBeNull();
  });
});

describe('browser sign-in', () => {
  it.each([
    ['x@y.z', 'signIn.continueGoogle', { provider: 'google', email: 'x@y.z' }],
    ['', 'signIn.continueMicrosoft', { provider: 'azure', email: null }],
  ])('with the field %j, %s asks the core for %j and waits', async (email, key, sent) => {
    await mount();
    await typeEmail(email);
    fireEvent.click(button(key));
    await settle();
    expect(calls('managed_oauth_signin')).toEqual([sent]);
    expect(screen.getByText(english('settings.ai.managed.oauth.waiting'))).toBeInTheDocument();
    expect(screen.queryByRole('textbox', { name: english('signIn.emailLabel') })).toBeNull();
  });

  it.each([
    ['timeout', { status: 'timeout', message: null, account: null }, ['Didn\'t hear back from the browser. Try again or use email.']],
    ['canceled', { status: 'canceled', message: null, account: null }, []],
    ['error without a message', { status: 'error', message: null, account: null }, ['Sign-in failed.']],
    ['declined', { status: 'error', message: 'Sign-in was declined (<img src=x onerror=alert(1)>).', account: null }, ['Sign-in was declined (<img src=x onerror=alert(1)>).']],
    ['success without an account', { status: 'success', message: null, account: null }, []],
  ])('a result "%s" ends the wait and shows %j', async (_name, payload, lines) => {
    await mount();
    fireEvent.click(button('signIn.continueGoogle'));
    await settle();
    deliver('oauth-result', payload);
    expect(screen.queryByText(english('settings.ai.managed.oauth.waiting'))).toBeNull();
    expect(emailField()).toBeInTheDocument();
    expect(errorLines()).toEqual(lines);
    expect(document.querySelector('.signInCard img')).toBeNull();
    expect(onSignedIn).not.toHaveBeenCalled();
  });

  it('a success with an account reports it once, also while the dialog is closed', async () => {
    const view = await mount();
    fireEvent.click(button('signIn.continueGoogle'));
    await settle();
    view.rerender(overlay(false));
    deliver('oauth-result', { status: 'success', message: null, account: { email: 'ana@example.com' } });
    expect(onSignedIn).toHaveBeenCalledTimes(1);
    expect(onSignedIn).toHaveBeenCalledWith({ email: 'ana@example.com' });
  });

  it('a start the core refuses shows its text; the form returns', async () => {
    await mount();
    answers.managed_oauth_signin = new Error('Couldn\'t open the browser: failed to launch browser: no xdg-open');
    fireEvent.click(button('signIn.continueGoogle'));
    await settle();
    expect(errorLines()).toEqual(['Couldn\'t open the browser: failed to launch browser: no xdg-open']);
    expect(button('signIn.continueGoogle')).toBeEnabled();
  });

  it('Cancel asks the core and keeps waiting until the "canceled" result', async () => {
    await mount();
    fireEvent.click(button('signIn.continueMicrosoft'));
    await settle();
    answers.managed_oauth_cancel = new Error('ignored');
    fireEvent.click(button('settings.ai.managed.oauth.cancel'));
    await settle();
    expect(calls('managed_oauth_cancel')).toHaveLength(1);
    expect(screen.getByText(english('settings.ai.managed.oauth.waiting'))).toBeInTheDocument();
    expect(errorLines()).toEqual([]);
    deliver('oauth-result', { status: 'canceled', message: null, account: null });
    expect(emailField()).toBeInTheDocument();
  });

  it('copies the announced link, through the core when the page may not write the clipboard', async () => {
    const writeText = vi.fn<(text: string) => Promise<void>>().mockRejectedValue(new Error('not allowed'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await mount();
    fireEvent.click(button('signIn.continueGoogle'));
    await settle();
    const copy = button('settings.ai.managed.oauth.copyLink');
    expect(copy).toBeDisabled();
    const url = 'https://service.example/auth/v1/authorize?provider=google&code_challenge=abc';
    deliver('oauth-authorize-url', url);
    fireEvent.click(copy);
    await settle();
    expect(writeText).toHaveBeenCalledWith(url);
    expect(calls('write_clipboard')).toEqual([{ text: url }]);
    Reflect.deleteProperty(navigator, 'clipboard');
  });

  it('a reopening keeps a running sign-in with its link, and clears a finished one\'s error', async () => {
    const view = await mount();
    fireEvent.click(button('signIn.continueGoogle'));
    await settle();
    deliver('oauth-authorize-url', 'https://service.example/auth/v1/authorize?provider=google');
    view.rerender(overlay(false));
    view.rerender(overlay(true));
    await settle();
    expect(screen.queryByRole('textbox', { name: english('signIn.emailLabel') })).toBeNull();
    expect(button('settings.ai.managed.oauth.copyLink')).toBeEnabled();

    deliver('oauth-result', { status: 'timeout', message: null, account: null });
    expect(errorLines()).toHaveLength(1);
    view.rerender(overlay(false));
    view.rerender(overlay(true));
    await settle();
    expect(errorLines()).toEqual([]);
  });
});

describe('closing', () => {
  it('Escape and ✕ close the dialog; Escape never reaches the window', async () => {
    const windowKeys: string[] = [];
    const listener = (event: KeyboardEvent) => windowKeys.push(event.key);
    window.addEventListener('keydown', listener);
    try {
      await mount();
      fireEvent.keyDown(emailField(), { key: 'Escape' });
      expect(onClose).toHaveBeenCalledTimes(1);
      fireEvent.keyDown(emailField(), { key: 'a' });
      expect(windowKeys).toEqual(['a']);
      fireEvent.click(button('signIn.close'));
      expect(onClose).toHaveBeenCalledTimes(2);
    } finally {
      window.removeEventListener('keydown', listener);
    }
  });
});
