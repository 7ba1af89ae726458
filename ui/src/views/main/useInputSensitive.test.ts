import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { useInputSensitive } from './useInputSensitive';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const long = (tail: string) => `${'quarterly numbers and notes '.repeat(40_000)}${tail}`;

it.each([
  ['short secret: at once', 'password: hunter22', true, true],
  ['short text', 'meeting notes', false, false],
  ['long secret: once the slices are scanned', long('password: hunter22'), false, true],
  ['long clean text', long('the end.'), false, false],
])('%s', async (_, input, first, settled) => {
  const hook = renderHook((text: string) => useInputSensitive(text), { initialProps: input });
  expect(hook.result.current).toBe(first);
  await act(async () => {
    await vi.runAllTimersAsync();
  });
  expect(hook.result.current).toBe(settled);
});

it('a scan of an input that was replaced never answers for the new one', async () => {
  const hook = renderHook((text: string) => useInputSensitive(text), { initialProps: long('password: hunter22') });
  hook.rerender(long('nothing secret here.'));
  await act(async () => {
    await vi.runAllTimersAsync();
  });
  expect(hook.result.current).toBe(false);
});
