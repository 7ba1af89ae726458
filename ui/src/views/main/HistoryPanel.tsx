// The history strip with its search: the query lives here, so a keystroke renders the strip
// and its cards, not the whole main window.
import { memo, useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useState, type RefObject } from 'react';
import { ClipboardStrip, type ClipboardStripProps } from '../../history/ClipboardStrip';
import { filterHistory, searchIndex } from '../../history/filter';
import type { HistoryItem } from '../../history/types';

export interface HistoryPanelProps
  extends Omit<ClipboardStripProps, 'filteredHistory' | 'historyQuery' | 'onQueryChange' | 'onSearchBlur' | 'onHoverItem'> {
  /** The query, kept by the window while the settings view replaces the panel. */
  queryRef: RefObject<string>;
  /** Receives the filtered rows once they show, for the window's keys. */
  filteredRef: RefObject<readonly HistoryItem[]>;
  /** Selects a card by position; -1 whenever the query changes. */
  onSelectIndex: (position: number) => void;
  /** Folds the search field back into its button. */
  onCollapseSearch: () => void;
}

export const HistoryPanel = memo(function HistoryPanel({
  queryRef,
  filteredRef,
  onSelectIndex,
  onCollapseSearch,
  ...strip
}: HistoryPanelProps) {
  const { history } = strip;
  const [query, setQuery] = useState(() => queryRef.current);
  const index = useMemo(() => searchIndex(history), [history]);
  // Typing stays responsive: the cards follow the query at a lower priority.
  const deferredQuery = useDeferredValue(query);
  const filtered = useMemo(() => filterHistory(history, index, deferredQuery), [history, index, deferredQuery]);

  useLayoutEffect(() => {
    filteredRef.current = filtered;
  }, [filteredRef, filtered]);

  useEffect(() => {
    queryRef.current = query;
    onSelectIndex(-1);
  }, [queryRef, query, onSelectIndex]);

  const onSearchBlur = useCallback(() => {
    if (query.trim() === '') onCollapseSearch();
  }, [query, onCollapseSearch]);

  return (
    <ClipboardStrip
      {...strip}
      filteredHistory={filtered}
      historyQuery={query}
      onQueryChange={setQuery}
      onSearchBlur={onSearchBlur}
      onHoverItem={onSelectIndex}
    />
  );
});
