import { ChevronsDownUp, ChevronsUpDown, ClipboardX, RefreshCw, Search, X } from 'lucide-react';
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type Ref } from 'react';
import { useTranslation } from 'react-i18next';
import { historyPreview } from '../core/sensitive';
import type { TranslationKey } from '../i18n/keys';
import { TimeText } from './TimeText';
import { visibleCards } from './filter';
import type { HistoryItem } from './types';

export interface ClipboardStripProps {
  historyEnabled: boolean;
  historyCardsCollapsed: boolean;
  timestampFormat: string;
  history: readonly HistoryItem[];
  filteredHistory: readonly HistoryItem[];
  historyQuery: string;
  searchExpanded: boolean;
  searchRef?: Ref<HTMLInputElement>;
  historyIndex: number;
  clearDisabled: boolean;
  actionLabelFor: (id: string) => string | undefined;
  onQueryChange: (query: string) => void;
  onOpenSearch: () => void;
  onSearchBlur: () => void;
  onToggleEnabled: () => void;
  onToggleCards: () => void;
  onRefreshClipboard: () => void;
  onClearOsClipboard: () => void;
  onCleanAll: () => void;
  onClearInputAndResult: () => void;
  onSelectItem: (position: number, text: string) => void;
  onSelectImageItem: (id: number) => void;
  onHoverItem: (position: number) => void;
  onDeleteItem: (id: number) => void;
}

// The source of a voice note's transcript.
const VOICE_SOURCE = 'voice';

/** The tag of a card: Screenshot · W×H, AI · label for an action's or voice row, else Text. */
export function cardTag(
  item: HistoryItem,
  t: (key: TranslationKey, options?: Record<string, unknown>) => string,
  actionLabelFor: (id: string) => string | undefined,
): string {
  if (item.kind === 'image') return `${t('panel.tagScreenshot')} · ${item.width ?? 0}×${item.height ?? 0}`;
  if (item.source && item.source !== 'user') {
    const label = actionLabelFor(item.source) ?? (item.source === VOICE_SOURCE ? t('panel.tagVoice') : item.source);
    return t('panel.tagAi', { label });
  }
  return t('panel.tagText');
}

/** The history header (title, search, switches and buttons) and up to 20 history cards. */
export function ClipboardStrip(props: ClipboardStripProps) {
  const { t } = useTranslation();
  const { historyEnabled, historyCardsCollapsed, history, filteredHistory, searchExpanded } = props;
  const hasRows = history.length > 0;
  const showRows = historyEnabled && hasRows;
  const switchTip = historyEnabled ? t('panel.historyOnTip') : t('panel.historyOffTip');
  const cardsTip = historyCardsCollapsed ? t('panel.showCardsTip') : t('panel.hideCardsTip');
  const rows = useMemo(() => visibleCards(filteredHistory), [filteredHistory]);

  return (
    <section className="clipboardStrip" data-tour-anchor="clipboard-strip">
      <div className="clipboardStripHeader">
        <h2 className={historyEnabled ? 'stripTitle' : 'stripTitle muted'}>{t('panel.clipboardHistory')}</h2>
        {showRows ? (
          searchExpanded ? (
            <label className="historySearch">
              <Search size={14} aria-hidden />
              <input
                ref={props.searchRef}
                type="search"
                dir="auto"
                value={props.historyQuery}
                placeholder={t('panel.searchPlaceholder')}
                aria-label={t('panel.searchPlaceholder')}
                onChange={(event) => props.onQueryChange(event.target.value)}
                onBlur={props.onSearchBlur}
              />
            </label>
          ) : (
            <button
              type="button"
              className="iconButton small"
              aria-label={t('panel.searchTip')}
              data-tip={t('panel.searchTip')}
              onClick={props.onOpenSearch}
            >
              <Search size={15} aria-hidden />
            </button>
          )
        ) : null}
        <div className="stripControls">
          <button
            type="button"
            role="switch"
            aria-checked={historyEnabled}
            className={historyEnabled ? 'switch historySwitch on' : 'switch historySwitch'}
            aria-label={switchTip}
            data-tip={switchTip}
            onClick={props.onToggleEnabled}
          />
          {showRows ? (
            <button
              type="button"
              className="iconButton small"
              aria-label={cardsTip}
              aria-expanded={!historyCardsCollapsed}
              data-tip={cardsTip}
              onClick={props.onToggleCards}
            >
              {historyCardsCollapsed ? <ChevronsUpDown size={15} aria-hidden /> : <ChevronsDownUp size={15} aria-hidden />}
            </button>
          ) : null}
          <button
            type="button"
            className="iconButton small"
            aria-label={t('panel.refreshTip')}
            data-tip={t('panel.refreshTip')}
            onClick={props.onRefreshClipboard}
          >
            <RefreshCw size={15} aria-hidden />
          </button>
          <button
            type="button"
            className="iconButton small"
            aria-label={t('panel.emptyOsLabel')}
            data-tip={t('panel.emptyOsTip')}
            onClick={props.onClearOsClipboard}
          >
            <ClipboardX size={15} aria-hidden />
          </button>
          {hasRows ? (
            <button type="button" className="stripTextButton danger" data-tip={t('panel.cleanAllTip')} onClick={props.onCleanAll}>
              {t('panel.cleanAll')}
            </button>
          ) : (
            <button
              type="button"
              className="stripTextButton"
              data-tip={t('panel.clearTip')}
              disabled={props.clearDisabled}
              onClick={props.onClearInputAndResult}
            >
              {t('panel.clear')}
            </button>
          )}
        </div>
      </div>
      {showRows ? (
        <div
          className={historyCardsCollapsed ? 'historyCardsCollapse collapsed' : 'historyCardsCollapse'}
          aria-hidden={historyCardsCollapsed || undefined}
          inert={historyCardsCollapsed || undefined}
        >
          <div className="historyCards">
            {filteredHistory.length === 0 ? (
              <p className="historyNoMatches">{t('panel.noMatches')}</p>
            ) : (
              <HistoryCards
                rows={rows}
                selected={props.historyIndex}
                timestampFormat={props.timestampFormat}
                actionLabelFor={props.actionLabelFor}
                onSelectItem={props.onSelectItem}
                onSelectImageItem={props.onSelectImageItem}
                onHoverItem={props.onHoverItem}
                onDeleteItem={props.onDeleteItem}
              />
            )}
          </div>
        </div>
      ) : null}
    </section>
  );
}

interface HistoryCardsProps {
  rows: readonly HistoryItem[];
  selected: number;
  timestampFormat: string;
  actionLabelFor: (id: string) => string | undefined;
  onSelectItem: (position: number, text: string) => void;
  onSelectImageItem: (id: number) => void;
  onHoverItem: (position: number) => void;
  onDeleteItem: (id: number) => void;
}

/**
 * Where each card stands, read by the cards at render and on events and pushed to their
 * numbers: a new row shifts the numbers of the others without rendering their cards again.
 */
class CardPositions {
  private positions = new Map<number, number>();
  private readonly numbers = new Map<number, (position: number) => void>();

  /** Takes the rows' positions; called while the strip renders, before its cards do. */
  place(rows: readonly HistoryItem[]): void {
    this.positions = new Map(rows.map((row, position) => [row.id, position]));
  }

  of(id: number): number {
    return this.positions.get(id) ?? -1;
  }

  /** Tells every shown number its card's position (an unchanged one does not render). */
  announce(): void {
    for (const [id, show] of this.numbers) show(this.of(id));
  }

  follow(id: number, show: (position: number) => void): () => void {
    this.numbers.set(id, show);
    return () => {
      if (this.numbers.get(id) === show) this.numbers.delete(id);
    };
  }
}

function CardNumber({ id, positions }: { id: number; positions: CardPositions }) {
  const [position, setPosition] = useState(() => positions.of(id));
  useLayoutEffect(() => {
    setPosition(positions.of(id));
    return positions.follow(id, setPosition);
  }, [id, positions]);
  return <span>#{position + 1}</span>;
}

// The texts are looked up here once, not by every card. Memoised: typing in the search field
// renders the header at once and the cards only when the filtered rows follow.
const HistoryCards = memo(function HistoryCards({ rows, selected, actionLabelFor, onSelectItem, onHoverItem, ...rest }: HistoryCardsProps) {
  const { t } = useTranslation();
  const [positions] = useState(() => new CardPositions());
  positions.place(rows);
  useLayoutEffect(() => {
    positions.place(rows); // again, in case the render that placed them was not the one kept
    positions.announce();
  }, [positions, rows]);
  // Stable for the strip's life, so the cards' props hold while rows come and go; the position
  // is read when the card is picked.
  const latest = useRef({ onSelectItem, onHoverItem });
  latest.current = { onSelectItem, onHoverItem };
  const select = useCallback((id: number, text: string) => latest.current.onSelectItem(positions.of(id), text), [positions]);
  const hover = useCallback((id: number) => latest.current.onHoverItem(positions.of(id)), [positions]);
  const deleteLabel = t('panel.deleteItemLabel');
  const deleteTip = t('panel.deleteItemTip');
  return (
    <>
      {rows.map((item, position) => (
        <HistoryCard
          key={item.id}
          item={item}
          positions={positions}
          selected={position === selected}
          tag={cardTag(item, t, actionLabelFor)}
          deleteLabel={deleteLabel}
          deleteTip={deleteTip}
          onSelect={select}
          onHover={hover}
          {...rest}
        />
      ))}
    </>
  );
});

interface HistoryCardProps {
  item: HistoryItem;
  positions: CardPositions;
  selected: boolean;
  timestampFormat: string;
  tag: string;
  deleteLabel: string;
  deleteTip: string;
  onSelect: (id: number, text: string) => void;
  onHover: (id: number) => void;
  onSelectImageItem: (id: number) => void;
  onDeleteItem: (id: number) => void;
}

// Memoised with props that hold while the row does: a new copy renders only its own card, and
// the time text and the number change without the card.
const HistoryCard = memo(function HistoryCard({
  item,
  positions,
  selected,
  timestampFormat,
  tag,
  deleteLabel,
  deleteTip,
  onSelect,
  onHover,
  onSelectImageItem,
  onDeleteItem,
}: HistoryCardProps) {
  const isImage = item.kind === 'image';
  const select = () => (isImage ? onSelectImageItem(item.id) : onSelect(item.id, item.text));
  return (
    <div
      className={selected ? 'historyCard selected' : 'historyCard'}
      aria-current={selected || undefined}
      data-kind={isImage ? 'image' : 'text'}
      onClick={select}
      onMouseEnter={() => onHover(item.id)}
    >
      <span className={isImage ? 'historyTag image' : item.source && item.source !== 'user' ? 'historyTag ai' : 'historyTag'}>
        {tag}
      </span>
      {isImage ? (
        item.thumb ? (
          <img className="historyThumb" src={item.thumb} alt="" />
        ) : null
      ) : (
        <p className="historyPreview" dir="auto">
          {historyPreview(item.text, item.sensitive)}
        </p>
      )}
      <div className="historyMeta">
        <CardNumber id={item.id} positions={positions} />
        <TimeText time={item.createdAt} format={timestampFormat} />
      </div>
      <button
        type="button"
        className="historyDelete"
        aria-label={deleteLabel}
        data-tip={deleteTip}
        onClick={(event) => {
          event.stopPropagation();
          onDeleteItem(item.id);
        }}
      >
        <X size={13} aria-hidden />
      </button>
    </div>
  );
});
