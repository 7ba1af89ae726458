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

// The actions' texts become the user's data rather than labels: a label or instructions are
// edited, stored and sent to the model as they are. Top-level groups left unmarked.
const UNMARKED_GROUPS = new Set(['actions']);

function markTexts(node: unknown): unknown {
  if (typeof node === 'string') return markPhrases(node);
  if (typeof node !== 'object' || node === null) return node;
  return Object.fromEntries(Object.entries(node).map(([key, value]) => [key, markTexts(value)]));
}

/** A translation table with its texts' phrases marked, the actions' texts excepted. */
export function markTablePhrases<T extends Record<string, unknown>>(table: T): T {
  return Object.fromEntries(
    Object.entries(table).map(([group, texts]) => [group, UNMARKED_GROUPS.has(group) ? texts : markTexts(texts)]),
  ) as T;
}
