import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { watchClock } from './clock';

describe('watchClock', () => {
  let stops: (() => void)[] = [];
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    for (const stop of stops) stop();
    stops = [];
    setVisibility('visible');
    vi.useRealTimers();
  });

  function setVisibility(state: DocumentVisibilityState) {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
    document.dispatchEvent(new Event('visibilitychange'));
  }
  const watch = (every: number) => {
    const wake = vi.fn();
    stops.push(watchClock(() => every, wake));
    return wake;
  };

  it('one timer serves every watcher, each woken at its own pace', () => {
    const fast = watch(1000);
    const slow = watch(60_000);
    const never = watch(Infinity);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(60_000);
    expect([fast.mock.calls.length, slow.mock.calls.length, never.mock.calls.length]).toEqual([60, 1, 0]);
    expect(vi.getTimerCount()).toBe(1);
  });

  it('texts due within a tenth of a second change together; later ones on their own', () => {
    const at = (ms: number) => {
      const wake = vi.fn();
      const start = Date.now();
      stops.push(watchClock((now) => (now - start < ms ? start + ms - now : Infinity), wake));
      return wake;
    };
    const [first, near, far] = [at(1000), at(1080), at(1250)];
    vi.advanceTimersByTime(1079);
    expect([first, near, far].map((w) => w.mock.calls.length)).toEqual([0, 0, 0]);
    vi.advanceTimersByTime(1);
    expect([first, near, far].map((w) => w.mock.calls.length)).toEqual([1, 1, 0]);
    vi.advanceTimersByTime(169);
    expect(far).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(far).toHaveBeenCalledTimes(1);
  });

  it('sleeps while the page is hidden and wakes every watcher when it shows', () => {
    const wake = watch(60_000);
    setVisibility('hidden');
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(10 * 60_000);
    expect(wake).not.toHaveBeenCalled();
    setVisibility('visible');
    expect(wake).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(1);
  });

  it('an ended watch is never woken and leaves no timer behind', () => {
    const wake = vi.fn();
    watchClock(() => 1000, wake)();
    vi.advanceTimersByTime(5000);
    expect(wake).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });
});
