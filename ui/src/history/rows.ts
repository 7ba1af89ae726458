import type { HistoryItem } from './types';

function sameRow(a: HistoryItem, b: HistoryItem): boolean {
  const keys = Object.keys(a) as (keyof HistoryItem)[];
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

/**
 * A freshly loaded list that keeps the objects of `previous` for unchanged rows, so memoised
 * cards skip them and the old copies (thumbnails included) are not held twice; `previous` itself
 * when nothing changed, so nothing renders again.
 */
export function keepUnchangedRows(previous: readonly HistoryItem[], loaded: readonly HistoryItem[]): HistoryItem[] {
  const byId = new Map(previous.map((row) => [row.id, row]));
  let same = previous.length === loaded.length;
  const rows = loaded.map((row, position) => {
    const old = byId.get(row.id);
    const kept = old !== undefined && sameRow(old, row) ? old : row;
    if (kept !== previous[position]) same = false;
    return kept;
  });
  return same ? (previous as HistoryItem[]) : rows;
}
