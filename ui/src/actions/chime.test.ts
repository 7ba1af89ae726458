import { afterEach, expect, it, vi } from 'vitest';
import { playCompletionChime } from './chime';

afterEach(() => vi.restoreAllMocks());

it('plays one reused element from the start at volume 0.3 and ignores refusals', async () => {
  const played: HTMLMediaElement[] = [];
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
    played.push(this);
    expect(this.currentTime).toBe(0);
    return Promise.reject(new Error('NotAllowedError'));
  });
  playCompletionChime();
  playCompletionChime();
  await Promise.resolve();
  expect(played).toHaveLength(2);
  expect(played[0]).toBe(played[1]);
  expect(played[0]!.volume).toBeCloseTo(0.3);
  expect(played[0]!.src).toMatch(/\/sounds\/complete\.wav$/);
});
