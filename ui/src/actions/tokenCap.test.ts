import { describe, expect, it } from 'vitest';
import { capReached, headsUpPercent, parseUsage } from './tokenCap';

const used = (n: number) => ({ requests: 1, inputTokens: n - Math.floor(n / 2), outputTokens: Math.floor(n / 2) });

describe('daily token cap', () => {
  it.each([
    // provider, cap, used, refused, heads-up
    ['openai', 1000, 799, false, null],
    ['openai', 1000, 800, false, 80],
    ['openai', 1000, 854, false, 85],
    ['anthropic', 1000, 999, false, 100],
    ['openai', 1000, 1000, true, null],
    ['openai', 0, 5000, false, null],
    ['openai', 1, 0, false, null],
    ['anthropic', 1, 1, true, null],
    ['ollama', 1000, 5000, false, null],
    ['managed', 1000, 5000, false, null],
    ['mock', 1000, 5000, false, null],
  ] as const)('%s, cap %i, %i used', (provider, cap, n, refused, pct) => {
    expect(capReached(provider, cap, used(n))).toBe(refused);
    expect(headsUpPercent(provider, cap, used(n))).toBe(pct);
  });

  it('reads only a complete usage answer', () => {
    expect(parseUsage({ day: 'x', requests: 2, inputTokens: 3, outputTokens: 4 })).toEqual({
      requests: 2,
      inputTokens: 3,
      outputTokens: 4,
    });
    expect(parseUsage({ requests: 2, inputTokens: '3', outputTokens: 4 })).toBeNull();
    expect(parseUsage(null)).toBeNull();
  });
});
