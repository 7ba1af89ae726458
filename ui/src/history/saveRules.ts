import type { AppSettings } from '../settings/settings';

/** Longest text the page offers for storage, in UTF-16 code units. */
export const MAX_TEXT_UNITS = 100 * 1024;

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
  if (text.length > MAX_TEXT_UNITS) return 'oversized';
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
