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

// Formatters are costly to build and the web view's locale does not change: made once.
let relativeFormat: Intl.RelativeTimeFormat | null = null;
let shortDate: Intl.DateTimeFormat | null = null;
let longDateTime: Intl.DateTimeFormat | null = null;

function relative(at: number, now: number): string {
  const d = (at - now) / 1000;
  const abs = Math.abs(d);
  const rtf = (relativeFormat ??= new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' }));
  if (abs < 60) return rtf.format(Math.round(d), 'second');
  if (abs < 3600) return rtf.format(Math.round(d / 60), 'minute');
  if (abs < 86_400) return rtf.format(Math.round(d / 3600), 'hour');
  if (abs < 604_800) return rtf.format(Math.round(d / 86_400), 'day');
  return (shortDate ??= new Intl.DateTimeFormat(undefined, { dateStyle: 'short' })).format(at);
}

/** A card's time in local time: "relative", "24h", "long", or the 12-hour form for anything else. */
export function formatHistoryTimestamp(text: string | null | undefined, format: string, now: number = Date.now()): string {
  if (!text) return '';
  const at = parseTimestamp(text);
  if (at === null) return text;
  const date = new Date(at);
  if (format === 'relative' && typeof Intl.RelativeTimeFormat === 'function') return relative(at, now);
  if (format === '24h') return `${dayMonthYear(date)} ${two(date.getHours())}:${two(date.getMinutes())}`;
  if (format === 'long') return (longDateTime ??= new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' })).format(at);
  const hours = date.getHours();
  const clock = hours % 12 === 0 ? 12 : hours % 12;
  return `${dayMonthYear(date)} ${two(clock)}:${two(date.getMinutes())} ${hours < 12 ? 'AM' : 'PM'}`;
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
