import { describe, expect, it } from 'vitest';
import { keepUnchangedRows } from './rows';
import type { HistoryItem } from './types';

const row = (id: number, text = `row ${id}`, extra: Partial<HistoryItem> = {}): HistoryItem => ({
  id,
  text,
  createdAt: '2026-01-01T00:00:00+00:00',
  sensitive: false,
  source: 'user',
  kind: 'text',
  thumb: null,
  width: null,
  height: null,
  ...extra,
});

describe('keepUnchangedRows', () => {
  it('answers the previous list itself when the load brought the same rows', () => {
    const previous = [row(3), row(2), row(1)];
    expect(keepUnchangedRows(previous, [row(3), row(2), row(1)])).toBe(previous);
  });

  it('keeps the objects of unchanged rows and takes new or changed ones', () => {
    const previous = [row(3), row(2, 'old text'), row(1)];
    const loaded = [row(4), row(3), row(2, 'new text'), row(1)];
    const rows = keepUnchangedRows(previous, loaded);
    expect(rows).toEqual(loaded);
    expect(rows[0]).toBe(loaded[0]);
    expect(rows[1]).toBe(previous[0]);
    expect(rows[2]).toBe(loaded[2]);
    expect(rows[3]).toBe(previous[2]);
  });

  it.each([
    ['a row left', [row(2), row(1)], [row(2)]],
    ['the order changed', [row(2), row(1)], [row(1), row(2)]],
    ['a field changed', [row(1, 'x', { thumb: 'data:a' })], [row(1, 'x', { thumb: 'data:b' })]],
    ['everything went', [row(1)], []],
  ])('gives a new list when %s', (_, previous, loaded) => {
    const rows = keepUnchangedRows(previous, loaded);
    expect(rows).not.toBe(previous);
    expect(rows).toEqual(loaded);
  });
});
