import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AccountStatus } from '../../core/commands';
import { installFakeCore, removeFakeCore, type FakeCore } from '../../test/fakeCore';
import { useAccountStatusSync } from './useAccountStatusSync';

let core: FakeCore;
let answers: Record<string, unknown>;

interface Props {
  app: AccountStatus | null;
  provider: string;
}

async function settle() {
  await act(async () => {
    await Promise.resolve();
  });
}

async function mount(initial: Props) {
  const hook = renderHook(({ app, provider }: Props) => useAccountStatusSync(app, provider), { initialProps: initial });
  await settle();
  return hook;
}

const accountCalls = () =>
  core.invoke.mock.calls.map(([c]) => c).filter((c) => c === 'has_managed_session' || c === 'managed_account_status');

beforeEach(() => {
  answers = { has_managed_session: true, managed_account_status: { email: 'ana@example.com' } };
  core = installFakeCore(async (command) => {
    const answer = answers[command];
    if (answer instanceof Error) throw answer.message;
    return answer ?? null;
  });
});
afterEach(() => removeFakeCore());

describe('settings account state', () => {
  it('makes no account calls for another provider; switching to "managed" refreshes once', async () => {
    const hook = await mount({ app: null, provider: 'openai' });
    expect(accountCalls()).toEqual([]);
    hook.rerender({ app: null, provider: 'managed' });
    await settle();
    expect(accountCalls()).toEqual(['has_managed_session', 'managed_account_status']);
    expect(hook.result.current).toMatchObject({ managedStatus: { email: 'ana@example.com' }, managedStage: 'in', managedStatusLoading: false });
  });

  it('follows the main window: an account sets stage "in", its loss clears it', async () => {
    const hook = await mount({ app: null, provider: 'ollama' });
    expect(hook.result.current).toMatchObject({ managedStatus: null, managedStage: 'email' });
    hook.rerender({ app: { email: 'bo@example.com' }, provider: 'ollama' });
    expect(hook.result.current).toMatchObject({ managedStatus: { email: 'bo@example.com' }, managedStage: 'in' });
    hook.rerender({ app: null, provider: 'ollama' });
    expect(hook.result.current).toMatchObject({ managedStatus: null, managedStage: 'email' });
    expect(accountCalls()).toEqual([]);
  });

  it('a refused status sets stage "email" and keeps the address; no session changes nothing', async () => {
    const hook = await mount({ app: { email: 'bo@example.com' }, provider: 'ollama' });
    answers.managed_account_status = new Error('Couldn\'t reach Parvelin AI. Please try again.');
    await act(() => hook.result.current.refreshManagedStatus());
    expect(hook.result.current).toMatchObject({ managedStatus: { email: 'bo@example.com' }, managedStage: 'email', managedStatusLoading: false });

    hook.rerender({ app: { email: 'cy@example.com' }, provider: 'ollama' });
    answers.has_managed_session = false;
    await act(() => hook.result.current.refreshManagedStatus());
    expect(hook.result.current).toMatchObject({ managedStatus: { email: 'cy@example.com' }, managedStage: 'in', managedStatusLoading: false });
  });

  it('reports loading while a refresh runs', async () => {
    const hook = await mount({ app: null, provider: 'ollama' });
    let release = (_: boolean) => {};
    answers.has_managed_session = new Promise<boolean>((resolve) => (release = resolve));
    let done: Promise<void> = Promise.resolve();
    act(() => {
      done = hook.result.current.refreshManagedStatus();
    });
    expect(hook.result.current.managedStatusLoading).toBe(true);
    await act(async () => {
      release(false);
      await done;
    });
    expect(hook.result.current.managedStatusLoading).toBe(false);
  });

  it('refreshes on focus and visibility changes only while signed in', async () => {
    const hook = await mount({ app: { email: 'bo@example.com' }, provider: 'ollama' });
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      document.dispatchEvent(new Event('visibilitychange'));
    });
    expect(accountCalls()).toHaveLength(4);
    hook.rerender({ app: null, provider: 'ollama' });
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      document.dispatchEvent(new Event('visibilitychange'));
    });
    expect(accountCalls()).toHaveLength(4);
  });
});
