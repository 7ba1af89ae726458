import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { facilities } from '../../core/facilities';
import { UPDATE_PROGRESS_EVENT } from '../../core/updateProgress';
import { installFakeCore, removeFakeCore, type FakeCore } from '../../test/fakeCore';
import { WithI18n, english } from '../../test/i18nForTests';
import { UpdateBanner } from './UpdateBanner';
import { progressPercent, updateReducer, useUpdateChecker, type UpdateChecker, type UpdateState } from './updateChecker';

const NEWER = { rid: 1, currentVersion: '0.9.18', version: '0.9.19', body: 'Faster <b>paste</b>' };

let core: FakeCore;
/** What the fake update server answers: a newer release, none, or a failure. */
let release: typeof NEWER | null | 'fails';
/** Run by the fake download before it completes: progress events, a failure, or a wait. */
let download: () => Promise<void>;
let checker: UpdateChecker;
/** Whether the program has an update channel (`update_channel_configured`). */
let channel: boolean;

const checks = () => core.invoke.mock.calls.filter(([c]) => c === 'plugin:updater|check').length;
const downloads = () => core.invoke.mock.calls.filter(([c]) => c === 'plugin:updater|download_and_install').length;
const progress = (payload: unknown) => core.deliver(UPDATE_PROGRESS_EVENT, payload);
const banner = () => document.querySelector('.updateBanner');
const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

function Harness({ auto, search }: { auto: boolean; search: string }) {
  checker = useUpdateChecker({ autoCheckUpdates: auto, facilities, currentVersion: '0.9.18', search });
  return <UpdateBanner {...checker} />;
}

function mount(auto = true, search = '') {
  const view = render(
    <WithI18n>
      <Harness auto={auto} search={search} />
    </WithI18n>,
  );
  return (next: boolean) =>
    view.rerender(
      <WithI18n>
        <Harness auto={next} search={search} />
      </WithI18n>,
    );
}

const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

// Loaded once up front, so no test waits on the module loader under fake timers.
beforeAll(async () => {
  await import('../../core/updater');
  await import('../../core/process');
});

beforeEach(() => {
  vi.useFakeTimers();
  release = NEWER;
  channel = true;
  download = async () => {};
  core = installFakeCore(async (command) => {
    switch (command) {
      case 'plugin:updater|check':
        if (release === 'fails') throw 'manifest unreadable';
        return release;
      case 'plugin:updater|download_and_install':
        await download();
        return null;
      case 'update_channel_configured':
        return channel;
      default:
        return null;
    }
  });
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeCore();
});

describe('a program without an update channel', () => {
  it('schedules no check, and a manual one only notes where updates come from: no banner, no Retry', async () => {
    channel = false;
    mount();
    await advance(2 * 3_600_000);
    expect(checks()).toBe(0);
    act(() => checker.checkNow());
    await settle();
    expect(checks()).toBe(0);
    expect(checker.state).toEqual({ phase: 'noChannel' });
    expect(banner()).toBeNull();
    expect(screen.queryByRole('button', { name: english('updates.actions.retry') })).toBeNull();
  });
});

describe('automatic checks', () => {
  it('a newer release: one check about 5 s after load, then the available banner with plain-text notes', async () => {
    mount();
    await advance(4_999);
    expect(checks()).toBe(0);
    await advance(1);
    expect(checks()).toBe(1);
    expect(screen.getByText('Update 0.9.19 available')).toBeInTheDocument();
    const notes = document.querySelector('details.updateBannerNotes')!;
    expect(notes).not.toHaveAttribute('open');
    expect(notes.querySelector('p')!.textContent).toBe('Faster <b>paste</b>');
    expect(notes.querySelector('b')).toBeNull();
    expect(banner()!.querySelector('.updateBannerIcon')!.textContent).toBe('↑');
  });

  it('nothing newer: one check, no banner, and no second check until 24 h have passed', async () => {
    release = null;
    mount();
    await advance(5_000);
    expect(checks()).toBe(1);
    expect(banner()).toBeNull();
    // Hourly tests at 1 h … 24 h find the success (at 5 s) younger than a day; the one at 25 h does not.
    await advance(24 * 3_600_000);
    expect(checks()).toBe(1);
    await advance(3_600_000);
    expect(checks()).toBe(2);
  });

  it('a failed automatic check is silent and retried at the next hourly test', async () => {
    release = 'fails';
    mount();
    await advance(5_000);
    expect(banner()).toBeNull();
    await advance(3_600_000);
    expect(checks()).toBe(2);
  });

  it('off: no check at all; switching on checks 5 s later', async () => {
    const setAuto = mount(false);
    await advance(2 * 3_600_000);
    expect(checks()).toBe(0);
    setAuto(true);
    await advance(5_000);
    expect(checks()).toBe(1);
  });

  it('a floating window never checks', async () => {
    mount(true, '?window=overlay');
    await advance(2 * 3_600_000);
    expect(checks()).toBe(0);
  });

  it('without the core nothing is supported or checked', async () => {
    removeFakeCore();
    mount();
    await advance(5_000);
    expect(checker.updatesSupported).toBe(false);
    act(() => checker.checkNow());
    expect(checker.state.phase).toBe('idle');
  });
});

describe('manual checks', () => {
  it('nothing newer: "checking", then the up-to-date text with a check mark', async () => {
    release = null;
    mount(false);
    act(() => checker.checkNow());
    expect(checker.state.phase).toBe('checking');
    expect(banner()).toBeNull();
    await settle();
    expect(screen.getByText("You're on the latest version (0.9.18)")).toBeInTheDocument();
    expect(banner()!.querySelector('.updateBannerIcon')!.textContent).toBe('✓');
  });

  it('a failure shows the error banner with the error text', async () => {
    release = 'fails';
    mount(false);
    act(() => checker.checkNow());
    await settle();
    expect(banner()).toHaveClass('updateBannerError');
    expect(banner()!.querySelector('.updateBannerSub')!.textContent).toBe('manifest unreadable');
  });
});

describe('the update sequence', () => {
  async function offered() {
    mount(false);
    act(() => checker.checkNow());
    await settle();
  }

  it('a length that is not reported stays at 0% and ends ready to install', async () => {
    let release!: () => void;
    download = () => new Promise<void>((r) => (release = r));
    await offered();
    fireEvent.click(screen.getByRole('button', { name: english('updates.actions.updateNow') }));
    await settle();
    act(() => {
      progress({ event: 'Started', data: { contentLength: null } });
      progress({ event: 'Progress', data: { chunkLength: 500 } });
    });
    expect(banner()!.querySelector('.updateBannerSub')!.textContent).toBe('0.9.19 — 0%');
    act(() => progress({ event: 'Finished' }));
    release();
    await settle();
    expect(checks()).toBe(2); // a fresh check before the download
    expect(screen.getByText(english('updates.ready.title'))).toBeInTheDocument();
    expect(screen.getByText('0.9.19 downloaded — relaunch to apply')).toBeInTheDocument();
  });

  it('progress counts chunks against the total; the downloading banner has no close button', async () => {
    let release!: () => void;
    download = () => {
      progress({ event: 'Started', data: { contentLength: 400 } });
      progress({ event: 'Progress', data: { chunkLength: 100 } });
      progress({ event: 'Progress', data: { chunkLength: 50 } });
      return new Promise<void>((r) => (release = r));
    };
    await offered();
    fireEvent.click(screen.getByRole('button', { name: english('updates.actions.updateNow') }));
    await settle();
    expect(banner()!.querySelector('.updateBannerSub')!.textContent).toBe('0.9.19 — 38%');
    expect((banner()!.querySelector('.updateBannerProgress > div') as HTMLElement).style.width).toBe('38%');
    expect(banner()!.querySelector('.updateBannerClose')).toBeNull();
    // A second request while the download runs is ignored.
    act(() => checker.onUpdateNow());
    act(() => checker.checkNow());
    await settle();
    expect(downloads()).toBe(1);
    expect(checks()).toBe(2);
    release();
    await settle();
    expect(checker.state.phase).toBe('ready');
  });

  it('a failed download shows the error; Retry starts over with a fresh check, which finding nothing dismisses', async () => {
    download = async () => {
      throw 'signature verification failed';
    };
    await offered();
    act(() => checker.onUpdateNow());
    await settle();
    expect(banner()!.querySelector('.updateBannerSub')!.textContent).toBe('signature verification failed');
    release = null;
    fireEvent.click(screen.getByRole('button', { name: english('updates.actions.retry') }));
    await settle();
    expect(checks()).toBe(3);
    expect(downloads()).toBe(1);
    expect(checker.state.phase).toBe('idle');
  });

  it('Relaunch now asks the process facility to restart', async () => {
    await offered();
    act(() => checker.onUpdateNow());
    await settle();
    fireEvent.click(screen.getByRole('button', { name: english('updates.actions.relaunchNow') }));
    await vi.waitFor(() => expect(core.invoke).toHaveBeenCalledWith('plugin:process|restart', {}));
  });
});

describe('the state machine', () => {
  const available: UpdateState = { phase: 'available', version: '1.0.0' };
  it.each([
    [{ type: 'upToDate', manual: false, version: '0.9.18' }, { phase: 'idle' }],
    [{ type: 'upToDate', manual: true, version: '0.9.18' }, { phase: 'uptodate', version: '0.9.18' }],
    [{ type: 'progress', version: '1.0.0', percent: 140 }, { phase: 'downloading', version: '1.0.0', percent: 100 }],
    [{ type: 'progress', version: '1.0.0', percent: 12.5 }, { phase: 'downloading', version: '1.0.0', percent: 13 }],
    [{ type: 'progress', version: '1.0.0', percent: -3 }, { phase: 'downloading', version: '1.0.0', percent: 0 }],
    [{ type: 'dismiss' }, { phase: 'idle' }],
  ] as const)('%j', (event, next) => {
    expect(updateReducer(available, event)).toEqual(next);
  });

  it.each([
    [0, 0, 0],
    [500, 0, 0],
    [1, 3, 33],
    [5, 4, 100],
  ])('progress %i of %i is %i percent', (received, total, percent) => {
    expect(progressPercent(received, total)).toBe(percent);
  });
});
