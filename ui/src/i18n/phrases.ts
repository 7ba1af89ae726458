// Line breaks between Japanese phrases: the interface's Japanese texts carry a zero-width space
// after a particle that ends a phrase, and labels are set to break there only (word-break:
// keep-all), never inside a word as the default line breaking of Japanese may.

const ZWSP = '\u200b';

// A particle (longer ones first) followed by the start of the next phrase: kanji, katakana or a
// Latin letter or digit. Hiragana after a particle continues the same word (わかりやすく).
const PHRASE_END = /(から|まで|より|[をはがのにでとへもや])(?=[\p{Script=Han}\p{Script=Katakana}A-Za-z0-9])/gu;

/** `text` with a zero-width space at each phrase boundary after a particle. */
export function markPhrases(text: string): string {
  return text.includes(ZWSP) ? text : text.replace(PHRASE_END, `$1${ZWSP}`);
}

// Texts that become the user's data rather than labels: an action's instructions are edited,
// stored and sent to the model as they are.
const UNMARKED_KEYS = new Set(['instructions']);

/** A translation table with its texts' phrases marked (nested objects kept; data texts not). */
export function markTablePhrases<T>(table: T): T {
  if (typeof table === 'string') return markPhrases(table) as T;
  if (typeof table !== 'object' || table === null) return table;
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(table)) out[key] = UNMARKED_KEYS.has(key) ? value : markTablePhrases(value);
  return out as T;
}
