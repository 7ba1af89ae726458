import { describe, expect, it } from 'vitest';
import { activityAge, formatHistoryTimestamp, nextAgeChange, nextRelativeChange, parseTimestamp } from './timeText';

/** A local wall-clock time as the core writes it: UTC, 9 fraction digits, "+00:00". */
function coreTime(y: number, mo: number, d: number, h: number, mi: number): string {
  return new Date(y, mo - 1, d, h, mi).toISOString().replace(/\.(\d{3})Z$/, '.$1456789+00:00');
}

describe('formatHistoryTimestamp', () => {
  const afternoon = coreTime(2026, 3, 5, 14, 7);
  const midnight = coreTime(2026, 3, 5, 0, 7);
  const noon = coreTime(2026, 3, 5, 12, 30);

  it.each([
    [afternoon, '24h', '05-03-2026 14:07'],
    [afternoon, 'short', '05-03-2026 02:07 PM'],
    [afternoon, 'anything else', '05-03-2026 02:07 PM'],
    [midnight, '24h', '05-03-2026 00:07'],
    [midnight, 'short', '05-03-2026 12:07 AM'],
    [noon, 'short', '05-03-2026 12:30 PM'],
  ])('%s as %s -> %s', (text, format, expected) => {
    expect(formatHistoryTimestamp(text, format)).toBe(expected);
  });

  it('long: the medium date and short time of the locale', () => {
    const at = new Date(2026, 2, 5, 14, 7);
    expect(formatHistoryTimestamp(afternoon, 'long')).toBe(at.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }));
  });

  it.each([
    [-30, new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' }).format(-30, 'second')],
    [-5 * 60, new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' }).format(-5, 'minute')],
    [-3 * 3600, new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' }).format(-3, 'hour')],
    [-86_400, new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' }).format(-1, 'day')],
  ])('relative, %i s -> %s', (seconds, expected) => {
    const now = Date.parse('2026-03-05T14:07:00Z');
    const text = new Date(now + seconds * 1000).toISOString();
    expect(formatHistoryTimestamp(text, 'relative', now)).toBe(expected);
  });

  it('relative, a week or more: the short date', () => {
    const now = Date.parse('2026-03-20T14:07:00Z');
    expect(formatHistoryTimestamp(afternoon, 'relative', now)).toBe(
      new Date(2026, 2, 5, 14, 7).toLocaleDateString(undefined, { dateStyle: 'short' }),
    );
  });

  it.each([['yesterday-ish'], ['2026-13-45T99:00:00+00:00']])('unparseable %s is shown raw', (text) => {
    expect(formatHistoryTimestamp(text, '24h')).toBe(text);
  });

  it.each([
    ['de', -20, 'vor 20 Sekunden'],
    ['de', -86_400, 'gestern'],
    ['ja', -5 * 60, '5 分前'],
    ['ar', -3 * 3600, 'قبل 3 ساعات'],
    ['pt-BR', -2 * 86_400, 'anteontem'],
  ])('relative in %s, %i s -> %s', (language, seconds, expected) => {
    const now = Date.parse('2026-03-05T14:07:00Z');
    expect(formatHistoryTimestamp(new Date(now + seconds * 1000).toISOString(), 'relative', now, language)).toBe(expected);
  });

  it('long and the week-old date follow the language', () => {
    const now = Date.parse('2026-03-20T14:07:00Z');
    const at = new Date(2026, 2, 5, 14, 7);
    expect(formatHistoryTimestamp(afternoon, 'relative', now, 'de')).toBe(at.toLocaleDateString('de', { dateStyle: 'short' }));
    expect(formatHistoryTimestamp(afternoon, 'long', now, 'ja')).toBe(at.toLocaleString('ja', { dateStyle: 'medium', timeStyle: 'short' }));
  });

  it('an absent time is the empty text', () => {
    expect(formatHistoryTimestamp(null, 'relative')).toBe('');
  });
});

describe('parseTimestamp', () => {
  it.each([
    ['2026-03-05T14:07:00.123456789+00:00', Date.UTC(2026, 2, 5, 14, 7, 0, 123)],
    ['2026-03-05T14:07:00+00:00', Date.UTC(2026, 2, 5, 14, 7)],
    ['2026-03-05T16:07:00.5+02:00', Date.UTC(2026, 2, 5, 14, 7, 0, 500)],
    ['2026-03-05T14:07:00Z', Date.UTC(2026, 2, 5, 14, 7)],
  ])('%s', (text, expected) => {
    expect(parseTimestamp(text)).toBe(expected);
  });
});

describe('activityAge', () => {
  const now = 10_000_000;
  it.each([
    [0, 'now'],
    [4_999, 'now'],
    [5_000, '5s ago'],
    [59_999, '59s ago'],
    [60_000, '1m ago'],
    [3_599_000, '59m ago'],
    [2 * 3_600_000, '2h ago'],
    [50 * 3_600_000, '50h ago'],
  ])('%i ms ago -> %s', (ago, expected) => {
    expect(activityAge(now - ago, now)).toBe(expected);
  });
});

describe('nextAgeChange', () => {
  const now = 10_000_000;
  it.each([
    [0, 5_000],
    [4_999, 1],
    [5_000, 1_000],
    [7_250, 750],
    [59_999, 1],
    [60_000, 60_000],
    [61_500, 58_500],
    [3_599_000, 1_000],
    [3_600_000, 3_600_000],
    [2 * 3_600_000 + 10, 3_600_000 - 10],
    [-3_000, 8_000], // an event stamped ahead of the clock stays "now" until 5 s after it
  ])('%i ms ago -> next text in %i ms', (ago, wait) => {
    expect(nextAgeChange(now - ago, now)).toBe(wait);
    const shown = activityAge(now - ago, now);
    expect(activityAge(now - ago, now + wait - 1)).toBe(shown);
    expect(activityAge(now - ago, now + wait)).not.toBe(shown);
  });
});

describe('nextRelativeChange', () => {
  const now = Date.parse('2026-03-05T14:07:00Z');
  const text = (ago: number, at: number) => formatHistoryTimestamp(new Date(now - ago).toISOString(), 'relative', at, 'en');
  it.each([
    [0, 501],
    [499, 2],
    [500, 1],
    [1_000, 501],
    [25_300, 201],
    [59_400, 101],
    [59_600, 400],
    [60_000, 30_001],
    [89_999, 2],
    [3_599_000, 1_000],
    [3_600_000, 1_800_001],
    [86_399_000, 1_000],
    [86_400_000, 43_200_001],
    [6 * 86_400_000 + 43_100_000, 100_001],
    [-2_000, 501], // stamped ahead of the clock: "in 2 seconds" until it is 1.5 s ahead
    [-61_000, 1_001],
  ])('%i ms ago -> the text changes in %i ms', (ago, wait) => {
    expect(nextRelativeChange(now - ago, now)).toBe(wait);
    const shown = text(ago, now);
    expect(text(ago, now + wait - 1)).toBe(shown);
    expect(text(ago, now + wait)).not.toBe(shown);
  });

  it('a week or more ago: the date, which never changes', () => {
    expect(nextRelativeChange(now - 7 * 86_400_000, now)).toBe(Infinity);
  });
});
