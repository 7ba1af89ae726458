import table from './sensitive-patterns.json';

/** One row of the sensitive-text table, the same file the core builds in. */
export interface PatternDef {
  id: string;
  pattern: string;
  flags: string;
}

export const PATTERN_ROWS: readonly PatternDef[] = table;

/** RegExp flags for a row's flags: "i" when they contain it, always Unicode mode, never global. */
export function regexFlags(flags: string): string {
  return flags.includes('i') ? 'iu' : 'u';
}

/** The compiled rows, in table order (compiled once, when the script loads). */
export const SensitivePatterns: readonly RegExp[] = PATTERN_ROWS.map(
  (row) => new RegExp(row.pattern, regexFlags(row.flags)),
);

/** Whether any expression matches `text`, stopping at the first; a failing search counts as a match. */
export function anyMatches(patterns: readonly RegExp[], text: string): boolean {
  for (const pattern of patterns) {
    try {
      if (pattern.test(text)) return true;
    } catch {
      return true;
    }
  }
  return false;
}

/** Whether `text` looks like a secret (a password, key, token, private key or URL credentials). */
export function isSensitive(text: string): boolean {
  return text !== '' && anyMatches(SensitivePatterns, text);
}

export const SENSITIVE_PREVIEW = 'Sensitive clipboard item hidden';
const PREVIEW_UNITS = 180;

/** The text of a history card: hidden when sensitive, else cut to 180 UTF-16 units plus "...". */
export function historyPreview(text: string, sensitive: boolean): string {
  if (sensitive) return SENSITIVE_PREVIEW;
  if (text.length <= PREVIEW_UNITS) return text;
  let end = PREVIEW_UNITS;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1; // do not split a surrogate pair
  return `${text.slice(0, end).trim()}...`;
}
