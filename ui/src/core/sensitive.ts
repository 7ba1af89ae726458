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

/** The index of the first white space at or after `from`, or -1. */
function nextSpace(text: string, from: number): number {
  if (from >= text.length) return -1;
  const space = /\s/g;
  space.lastIndex = from;
  return space.exec(text)?.index ?? -1;
}

/**
 * The [start, end) slices isSensitiveInSlices scans: each starts after white space and ends before
 * it (so `^`, `\b` and label boundaries read as in the whole text), and runs at least `overlap`
 * units into the next, so a match shorter than that across a cut is found whole in one slice.
 */
export function sensitiveSlices(text: string, sliceUnits: number, overlap: number): [number, number][] {
  const slices: [number, number][] = [];
  let start = 0;
  while (text.length - start > sliceUnits) {
    const cut = nextSpace(text, start + sliceUnits);
    if (cut < 0) break;
    const end = nextSpace(text, cut + overlap);
    if (end < 0) break;
    slices.push([start, end]);
    start = cut + 1;
  }
  slices.push([start, text.length]);
  return slices;
}

/** isSensitive for long texts, one slice per task, so the page never blocks for the whole scan. */
export async function isSensitiveInSlices(
  text: string,
  cancelled: () => boolean,
  sliceUnits = 256 * 1024,
  overlap = 4096,
): Promise<boolean | null> {
  for (const [start, end] of sensitiveSlices(text, sliceUnits, overlap)) {
    await new Promise((next) => setTimeout(next, 0));
    if (cancelled()) return null;
    if (isSensitive(text.slice(start, end))) return true;
  }
  return false;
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
