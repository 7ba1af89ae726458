import type { AppSettings } from '../settings/settings';

/** Longest text the page offers for storage, in UTF-16 code units. */
export const MAX_TEXT_UNITS = 100 * 1024;

/** The length of `text` in UTF-8 bytes, without encoding it. */
export function utf8Length(text: string): number {
  let bytes = text.length;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    // A surrogate pair (two units) is four bytes, every other unit above U+007F two or three.
    if (unit >= 0x800 && (unit < 0xd800 || unit > 0xdfff)) bytes += 2;
    else if (unit >= 0x80) bytes += 1;
  }
  return bytes;
}

export type SaveRuleSettings = Pick<AppSettings, 'historyEnabled' | 'minCopiedTextLength' | 'avoidDuplicates'>;

/**
 * The page's own reason to refuse storing `text` before the core is asked, in rule order, or
 * null when the text may go to the core. `newestText` is the newest loaded row's text;
 * `lastLoadedText` the card text last put into the input box.
 */
export function pageRefusal(
  text: string,
  settings: SaveRuleSettings,
  newestText: string | undefined,
  lastLoadedText: string | null,
): string | null {
  if (!settings.historyEnabled) return 'history disabled';
  if (text.trim().length < settings.minCopiedTextLength) return `too short (<${settings.minCopiedTextLength})`;
  if (text.length > MAX_TEXT_UNITS) return `oversized (${utf8Length(text)} bytes)`;
  if (settings.avoidDuplicates && (text === newestText || text === lastLoadedText)) return 'duplicate';
  return null;
}

/** The status key for a failed clipboard read, chosen by the core's message. */
export function clipboardReadStatusKey(failure: string): 'status.clipboardEmptyOrNonText' | 'status.clipboardReadFailed' {
  const lower = failure.toLowerCase();
  return lower.includes('not available in the requested format') || lower.includes('clipboard is empty')
    ? 'status.clipboardEmptyOrNonText'
    : 'status.clipboardReadFailed';
}
