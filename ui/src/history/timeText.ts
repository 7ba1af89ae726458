// Time texts of the history cards and the activity chips.

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(Z|z|[+-]\d{2}:\d{2})$/;

/**
 * Milliseconds since the epoch of a database time, or null. RFC 3339 texts are read here, so
 * any number of fraction digits works the same in every engine; other texts go to Date.
 */
export function parseTimestamp(text: string): number | null {
  const m = RFC3339.exec(text);
  if (m) {
    const [, y, mo, d, h, mi, s, frac = '', zone = 'Z'] = m;
    const ms = Number(frac.slice(0, 3).padEnd(3, '0'));
    if (Number(mo) < 1 || Number(mo) > 12 || Number(d) < 1 || Number(d) > 31) return null;
    if (Number(h) > 23 || Number(mi) > 59 || Number(s) > 60) return null;
    let at = Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s), ms);
    if (zone !== 'Z' && zone !== 'z') {
      const sign = zone.startsWith('-') ? -1 : 1;
      at -= sign * (Number(zone.slice(1, 3)) * 60 + Number(zone.slice(4, 6))) * 60_000;
    }
    return Number.isFinite(at) ? at : null;
  }
  const at = Date.parse(text);
  return Number.isFinite(at) ? at : null;
}

const two = (n: number) => String(n).padStart(2, '0');

function dayMonthYear(date: Date): string {
  return `${two(date.getDate())}-${two(date.getMonth() + 1)}-${date.getFullYear()}`;
}

// Formatters are costly to build: made once per language and kind.
const formatters = new Map<string, Intl.RelativeTimeFormat | Intl.DateTimeFormat>();

function formatter<T extends Intl.RelativeTimeFormat | Intl.DateTimeFormat>(key: string, make: () => T): T {
  let made = formatters.get(key) as T | undefined;
  if (!made) {
    made = make();
    formatters.set(key, made);
  }
  return made;
}

// An unknown or malformed language tag falls back to the web view's own locale.
function locales(language: string | undefined): string[] | undefined {
  if (!language) return undefined;
  try {
    return Intl.getCanonicalLocales(language);
  } catch {
    return undefined;
  }
}

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const WEEK = 7 * DAY;
const UNITS: readonly [number, number, Intl.RelativeTimeFormatUnit][] = [
  [MINUTE, SECOND, 'second'],
  [HOUR, MINUTE, 'minute'],
  [DAY, HOUR, 'hour'],
  [WEEK, DAY, 'day'],
];

function relative(at: number, now: number, language: string | undefined): string {
  const d = at - now;
  const abs = Math.abs(d);
  const unit = UNITS.find(([below]) => abs < below);
  if (!unit) {
    const short = formatter(`date:${language}`, () => new Intl.DateTimeFormat(locales(language), { dateStyle: 'short' }));
    return short.format(at);
  }
  const rtf = formatter(`rel:${language}`, () => new Intl.RelativeTimeFormat(locales(language), { numeric: 'auto' }));
  return rtf.format(Math.round(d / unit[1]), unit[2]);
}

/**
 * A card's time in local time: "relative", "24h", "long", or the 12-hour form for anything else.
 * Relative and long texts are in `language` (the web view's locale when absent).
 */
export function formatHistoryTimestamp(
  text: string | null | undefined,
  format: string,
  now: number = Date.now(),
  language?: string,
): string {
  if (!text) return '';
  const at = parseTimestamp(text);
  if (at === null) return text;
  const date = new Date(at);
  if (format === 'relative' && typeof Intl.RelativeTimeFormat === 'function') return relative(at, now, language);
  if (format === '24h') return `${dayMonthYear(date)} ${two(date.getHours())}:${two(date.getMinutes())}`;
  if (format === 'long') {
    const long = formatter(`long:${language}`, () => new Intl.DateTimeFormat(locales(language), { dateStyle: 'medium', timeStyle: 'short' }));
    return long.format(at);
  }
  const hours = date.getHours();
  const clock = hours % 12 === 0 ? 12 : hours % 12;
  return `${dayMonthYear(date)} ${two(clock)}:${two(date.getMinutes())} ${hours < 12 ? 'AM' : 'PM'}`;
}

/**
 * Milliseconds until the relative text of a time `at` can read otherwise (Infinity once it is a
 * date): the next half unit, where the rounded count steps, or the next change of unit.
 */
export function nextRelativeChange(at: number, now: number = Date.now()): number {
  const d = at - now;
  const abs = Math.abs(d);
  const index = UNITS.findIndex(([below]) => abs < below);
  if (index < 0) return d > 0 ? abs - WEEK + 1 : Infinity;
  const step = UNITS[index]![1];
  // Math.round(d / step) is floor((d + step / 2) / step), and d falls as time passes: the count
  // steps 1 ms after d + step / 2 has fallen to a multiple of step. Whole milliseconds throughout.
  const over = (((d + step / 2) % step) + step) % step;
  let wait = over + 1;
  if (d <= 0) wait = Math.min(wait, UNITS[index]![0] - abs);
  else if (index > 0) wait = Math.min(wait, abs - UNITS[index - 1]![0] + 1);
  return Math.max(1, wait);
}

/** How long ago an activity event was; English, never in days. */
export function activityAge(at: number, now: number = Date.now()): string {
  const seconds = Math.max(0, Math.floor((now - at) / 1000));
  if (seconds < 5) return 'now';
  if (seconds < 60) return `${seconds}s ago`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  return `${Math.floor(seconds / 3600)}h ago`;
}

/** Milliseconds until `activityAge(at, now)` gives another text. */
export function nextAgeChange(at: number, now: number = Date.now()): number {
  const elapsed = now - at;
  const seconds = Math.max(0, Math.floor(elapsed / 1000));
  const step = seconds < 5 ? 5000 : seconds < 60 ? 1000 : seconds < 3600 ? 60_000 : 3_600_000;
  const boundary = seconds < 5 ? 5000 : (Math.floor(seconds / (step / 1000)) + 1) * step;
  return Math.max(1, boundary - elapsed);
}
