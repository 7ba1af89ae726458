import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FacilitiesContext } from '../../core/FacilitiesContext';
import { facilities } from '../../core/facilities';
import { installFakeCore, removeFakeCore, type FakeCore } from '../../test/fakeCore';
import { WithI18n, english } from '../../test/i18nForTests';
import { MacPermCard } from './MacPermCard';

let core: FakeCore;

async function mount(status: { accessibility: boolean; screen_recording: boolean } | 'fails', showScreenRecording: boolean, linux = false) {
  core = installFakeCore(async (command) => {
    if (command === 'macos_permission_status') {
      if (status === 'fails') throw 'status unavailable';
      return status;
    }
    if (command === 'macos_request_accessibility') throw 'request failed';
    return null;
  });
  render(
    <WithI18n>
      <FacilitiesContext value={facilities}>
        <MacPermCard showScreenRecording={showScreenRecording} linux={linux} />
      </FacilitiesContext>
    </WithI18n>,
  );
  await act(async () => {});
}

const button = (key: string) => screen.queryByRole('button', { name: english(key) });

afterEach(() => removeFakeCore());

describe('visibility', () => {
  interface Drawn {
    card: boolean;
    rows?: number;
    grants?: number;
    relaunch?: boolean;
  }
  // [accessibility, screen recording, showScreenRecording] -> what is drawn
  it.each<[boolean, boolean, boolean, Drawn]>([
    [true, false, false, { card: false }],
    [true, true, false, { card: false }],
    [true, true, true, { card: false }],
    [true, false, true, { card: true, rows: 2, grants: 1, relaunch: true }],
    [false, false, true, { card: true, rows: 2, grants: 2, relaunch: false }],
    [false, true, true, { card: true, rows: 2, grants: 1, relaunch: true }],
    [false, false, false, { card: true, rows: 1, grants: 1, relaunch: false }],
  ])('acc %s, sr %s, showSR %s', async (acc, sr, show, want) => {
    await mount({ accessibility: acc, screen_recording: sr }, show);
    const card = document.querySelector('.macPermCard');
    expect(card !== null).toBe(want.card);
    if (!want.card) return;
    expect(document.querySelectorAll('.macPermRow')).toHaveLength(want.rows!);
    const grants = [button('macPermissions.grantAccessibility'), button('macPermissions.grantScreenRecording')].filter(Boolean);
    expect(grants).toHaveLength(want.grants!);
    expect(button('macPermissions.recheck')).not.toBeNull();
    expect(button('macPermissions.relaunch') !== null).toBe(want.relaunch);
    expect(document.querySelector('.macPermRelaunchHint') !== null).toBe(want.relaunch);
  });

  it('a granted row shows the on dot and " · Granted" without a button', async () => {
    await mount({ accessibility: true, screen_recording: false }, true);
    const [acc, sr] = document.querySelectorAll('.macPermRow');
    expect(acc!.querySelector('.macPermDot')).toHaveClass('macPermDotOn');
    expect(acc!.querySelector('.macPermRowState')!.textContent).toBe(` · ${english('macPermissions.granted')}`);
    expect(acc!.querySelector('button')).toBeNull();
    expect(sr!.querySelector('.macPermRowState')!.textContent).toBe(` · ${english('macPermissions.notGranted')}`);
    expect(sr!.querySelector('.macPermDot')).not.toHaveClass('macPermDotOn');
  });

  it('a status call that always fails keeps the not-granted look', async () => {
    await mount('fails', false);
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(document.querySelector('.macPermDot')).not.toHaveClass('macPermDotOn');
    expect(button('macPermissions.grantAccessibility')).not.toBeNull();
  });
});

describe('actions', () => {
  it('grant requests first, then opens the pane, even when the request rejects', async () => {
    await mount({ accessibility: false, screen_recording: false }, false);
    core.invoke.mockClear();
    fireEvent.click(button('macPermissions.grantAccessibility')!);
    await act(async () => {});
    expect(core.invoke.mock.calls).toEqual([
      ['macos_request_accessibility', {}],
      ['open_url', { url: 'x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility' }],
    ]);
  });

  it('focus and Re-check refresh the status; a withdrawn permission brings the card back', async () => {
    await mount({ accessibility: true, screen_recording: true }, false);
    expect(document.querySelector('.macPermCard')).toBeNull();
    core.invoke.mockImplementation(async () => ({ accessibility: false, screen_recording: true }));
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(document.querySelector('.macPermCard')).not.toBeNull();
    core.invoke.mockClear();
    fireEvent.click(button('macPermissions.recheck')!);
    expect(core.invoke).toHaveBeenCalledExactlyOnceWith('macos_permission_status', {});
  });

  it('Relaunch asks the process facility to restart', async () => {
    await mount({ accessibility: false, screen_recording: true }, true);
    fireEvent.click(button('macPermissions.relaunch')!);
    await vi.waitFor(() => expect(core.invoke).toHaveBeenCalledWith('plugin:process|restart', {}));
  });

  it('on Linux a status that never arrives draws nothing', async () => {
    await mount('fails', true, true);
    expect(document.querySelector('.macPermCard')).toBeNull();
  });

  it('on Linux it explains the session and offers nothing to grant', async () => {
    await mount({ accessibility: false, screen_recording: false }, true, true);
    expect(document.querySelector('.macPermIntro')!.textContent).toBe(english('macPermissions.introLinux'));
    expect(document.querySelectorAll('.macPermRow')).toHaveLength(2);
    expect(document.querySelectorAll('.macPermRow button')).toHaveLength(0);
  });
});
