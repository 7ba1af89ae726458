import { MAX_CARDS, type HistoryItem } from './types';

/** Lower-cased row texts, computed once per loaded list so a keystroke only searches. */
export function searchIndex(history: readonly HistoryItem[]): readonly string[] {
  return history.map((row) => row.text.toLowerCase());
}

/** The rows whose text contains the query, case-insensitively (all rows for an empty query). */
export function filterHistory(history: readonly HistoryItem[], index: readonly string[], query: string): HistoryItem[] {
  const needle = query.toLowerCase();
  if (needle === '') return history.slice();
  const out: HistoryItem[] = [];
  for (let i = 0; i < history.length; i++) if (index[i]!.includes(needle)) out.push(history[i]!);
  return out;
}

/** The rows that get a card: the first 20 of the filtered list. */
export function visibleCards(filtered: readonly HistoryItem[]): HistoryItem[] {
  return filtered.slice(0, MAX_CARDS);
}
