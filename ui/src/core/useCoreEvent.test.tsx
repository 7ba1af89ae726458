import { StrictMode } from 'react';
import { render } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { useCoreEvent } from './useCoreEvent';
import { deferred, handlerCount, installFakeCore, removeFakeCore } from '../test/fakeCore';

afterEach(() => removeFakeCore());

function Listener({ onEvent }: { onEvent: (payload: unknown) => void }) {
  useCoreEvent('selection-detected', (e) => onEvent(e.payload));
  return null;
}

it('under StrictMode with a slow registration keeps one handler, and none after unmount', async () => {
  const core = installFakeCore();
  const gate = deferred();
  core.holdRegistration = gate.promise;
  const onEvent = vi.fn();
  const view = render(
    <StrictMode>
      <Listener onEvent={onEvent} />
    </StrictMode>,
  );
  gate.resolve();
  await vi.waitFor(() => expect(handlerCount(core, 'selection-detected')).toBe(1));
  await new Promise((r) => setTimeout(r, 0));
  expect(handlerCount(core, 'selection-detected')).toBe(1);
  core.deliver('selection-detected', { app_name: 'x' });
  expect(onEvent).toHaveBeenCalledTimes(1);
  view.unmount();
  expect(handlerCount(core, 'selection-detected')).toBe(0);
});

it('an unmount before the registration lands leaves no handler', async () => {
  const core = installFakeCore();
  const gate = deferred();
  core.holdRegistration = gate.promise;
  const onEvent = vi.fn();
  render(<Listener onEvent={onEvent} />).unmount();
  gate.resolve();
  await vi.waitFor(() => expect(core.handlers.has('selection-detected')).toBe(true));
  await new Promise((r) => setTimeout(r, 0));
  expect(handlerCount(core, 'selection-detected')).toBe(0);
});
