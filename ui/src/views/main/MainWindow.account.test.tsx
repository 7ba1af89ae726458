import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActionHost } from '../../actions';
import { StorageKeys } from '../../settings/settings';
import { installFakeCore, removeFakeCore, type FakeCore } from '../../test/fakeCore';
import { WithI18n, english } from '../../test/i18nForTests';
import { MainWindow } from './MainWindow';

let core: FakeCore;
/** Answers by command name: a value resolves, an Error rejects with its message; absent ones reject. */
let answers: Record<string, unknown>;

async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

async function mount(withActions = false) {
  const view = render(
    <WithI18n>
      <MainWindow useActionHost={withActions ? useActionHost : undefined} />
    </WithI18n>,
  );
  await settle();
  return view;
}

const calls = (name: string) => core.invoke.mock.calls.filter(([c]) => c === name);
const signInButtons = () => screen.queryAllByRole('button', { name: english('signIn.cta') });
const banner = () => document.querySelector('.signInBanner');
const menuButton = () => screen.queryByRole('button', { name: english('account.menu') });

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  localStorage.setItem(StorageKeys.welcomeTour, '{"dismissed":true}');
  answers = {
    read_clipboard_snapshot: { text: 'A text to shorten.', sourceApp: null },
    list_history: [],
    has_managed_session: false,
    managed_sign_out: null,
    get_ai_usage: { day: '2026-12-17', requests: 0, inputTokens: 0, outputTokens: 0 },
  };
  core = installFakeCore(async (command) => {
    if (!(command in answers)) throw `Command ${command} not found`;
    const answer = answers[command];
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeCore();
});

describe('account in the main window', () => {
  it('signed out: "Sign in" in the top bar and the banner, both opening the dialog', async () => {
    await mount();
    expect(calls('managed_account_status')).toHaveLength(0);
    expect(banner()).not.toBeNull();
    expect(signInButtons()).toHaveLength(2);
    fireEvent.click(signInButtons()[0]!);
    expect(screen.getByRole('dialog', { name: english('signIn.title') })).toBeInTheDocument();
  });

  it('a stored sign-in shows the account menu with the address; signing out survives a failing core', async () => {
    answers.has_managed_session = true;
    answers.managed_account_status = { email: 'ana@example.com' };
    answers.managed_sign_out = new Error('network: connection refused');
    await mount();
    expect(banner()).toBeNull();
    expect(signInButtons()).toHaveLength(0);
    fireEvent.click(menuButton()!);
    expect(menuButton()).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByRole('menu')).toHaveTextContent('ana@example.com');

    fireEvent.click(screen.getByRole('menuitem', { name: english('account.signOut') }));
    await settle();
    expect(calls('managed_sign_out')).toHaveLength(1);
    expect(menuButton()).toBeNull();
    expect(signInButtons()).toHaveLength(2);
    expect(banner()).not.toBeNull();
  });

  it('the refresh after a hosted run keeps the last known account when it fails', async () => {
    answers.has_managed_session = true;
    answers.managed_account_status = { email: 'ana@example.com' };
    answers.run_ai_action = new Error('Your Parvelin sign-in expired. Please sign in again.');
    await mount(true);
    answers.managed_account_status = new Error('Your Parvelin sign-in expired. Please sign in again.');
    fireEvent.keyDown(document.body, { key: '1' });
    await settle();
    expect(calls('managed_account_status')).toHaveLength(2);
    fireEvent.click(menuButton()!);
    expect(screen.getByRole('menu')).toHaveTextContent('ana@example.com');
  });

  it('the account menu closes on Escape (which never hides the window) and on a press outside', async () => {
    answers.has_managed_session = true;
    answers.managed_account_status = { email: 'ana@example.com' };
    answers['plugin:window|hide'] = null;
    await mount();
    fireEvent.click(menuButton()!);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(calls('plugin:window|hide')).toHaveLength(0);
    fireEvent.click(menuButton()!);
    fireEvent.mouseDown(document.querySelector('footer')!);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('a browser sign-in closes the dialog and hides the banner; the dismissal lasts across a restart', async () => {
    const view = await mount();
    fireEvent.click(signInButtons()[0]!);
    act(() => core.deliver('oauth-result', { status: 'success', message: null, account: { email: 'bo@example.com' } }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(banner()).toBeNull();
    fireEvent.click(menuButton()!);
    expect(screen.getByRole('menu')).toHaveTextContent('bo@example.com');

    fireEvent.click(screen.getByRole('menuitem', { name: english('account.signOut') }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: english('signIn.dismiss') }));
    expect(banner()).toBeNull();
    expect(localStorage.getItem(StorageKeys.signInBannerDismissed)).toBe('1');
    view.unmount();
    await mount();
    expect(banner()).toBeNull();
    expect(signInButtons()).toHaveLength(1);
  });

  it('without a hosted service in the program, offers no sign-in at all', async () => {
    answers.managed_service_configured = false;
    await mount();
    expect(signInButtons()).toHaveLength(0);
    expect(menuButton()).toBeNull();
    expect(banner()).toBeNull();
  });

  it('without a hosted service, a new user meets the OpenAI set-up banner', async () => {
    answers.managed_service_configured = false;
    answers.has_api_key = false;
    localStorage.removeItem(StorageKeys.settings);
    await mount(true);
    const setup = document.querySelector('.providerSetup');
    expect(setup).toHaveTextContent(english('panel.openaiKeyMissing'));
    expect(setup).toHaveTextContent(english('panel.openSettingsAi'));
    expect(calls('has_api_key')).toContainEqual(['has_api_key', { provider: 'openai' }]);
    expect(document.querySelector<HTMLButtonElement>('[data-action-id="summarize"]')).toBeDisabled();
  });

  it('without a hosted service, a stored "managed" runs on OpenAI and stays stored', async () => {
    answers.managed_service_configured = false;
    answers.has_api_key = true;
    answers.run_ai_action = 'Shorter.';
    answers.save_history = { kept: true, id: 1, reason: null, rowCount: 1 };
    localStorage.setItem(StorageKeys.settings, JSON.stringify({ provider: 'managed', model: 'auto' }));
    await mount(true);
    expect(document.querySelector('.providerSetup')).toBeNull();
    fireEvent.keyDown(document.body, { key: '1' });
    await settle();
    const [[, sent]] = calls('run_ai_action') as [[string, { settings: { provider: string; model: string } }]];
    expect(sent.settings).toMatchObject({ provider: 'openai', model: 'auto' });
    expect(calls('has_managed_session')).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem(StorageKeys.settings)!).provider).toBe('managed');
  });

  it('a run that needs an account offers the dialog; the sign-in clears the prompt and each run reloads the account', async () => {
    answers.run_ai_action = new Error('not signed in');
    answers.managed_request_code = null;
    answers.managed_verify_code = { email: 'ana@example.com' };
    await mount(true);
    const sessionChecks = calls('has_managed_session').length;
    fireEvent.keyDown(document.body, { key: '1' });
    await settle();
    expect(calls('run_ai_action')).toHaveLength(1);
    expect(calls('has_managed_session')).toHaveLength(sessionChecks + 1);
    expect(screen.getByText(english('signIn.runActionTitle'))).toBeInTheDocument();

    fireEvent.click(document.querySelector<HTMLButtonElement>('.signInCta button')!);
    fireEvent.change(screen.getByRole('textbox', { name: english('signIn.emailLabel') }), { target: { value: 'ana@example.com' } });
    fireEvent.click(screen.getByRole('button', { name: english('signIn.sendCode') }));
    await settle();
    fireEvent.change(screen.getByRole('textbox', { name: english('signIn.codeLabel') }), { target: { value: '123456' } });
    fireEvent.click(screen.getByRole('button', { name: english('signIn.verify') }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByText(english('signIn.runActionTitle'))).toBeNull();
    expect(menuButton()).not.toBeNull();
  });
});
