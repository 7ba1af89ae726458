// The inline overlay's rules without React: favourites, requested sizes, icon placement and hover.
import { BuiltinActions, type ActionId } from '../../settings/builtinActions';
import { InlineActionIcons, StorageKeys, type InlineActionIcon } from '../../settings/settings';

/** The text actions the palette offers, in catalogue order. */
export const INLINE_ACTION_IDS: readonly ActionId[] = BuiltinActions.filter((a) => a.kind === 'text').map((a) => a.id);

export const DEFAULT_FAVORITES: readonly ActionId[] = ['fix_grammar', 'summarize', 'shorten'];
const FAVORITE_COUNT = 3;

export const ICON_AUTO_HIDE_MS = 8_000;
export const HINT_MS = 4_000;
export const PALETTE_IDLE_MS = 45_000;
export const CLIPBOARD_POLL_MS = 1_000;
export const DRAG_THRESHOLD_PX = 4;
/** The icon's wrapper is a square of this side; the icon button sits in its centre. */
export const ICON_WRAP_PX = 52;
const ICON_PX = 36;
const HOVER_RADIUS_PX = 16;
const HOVER_KEEP_MARGIN_PX = 2;
const WINDOW_PADDING_PX = 32;
const PALETTE_WIDTH = 400;

const isInlineAction = (id: string): id is ActionId => (INLINE_ACTION_IDS as readonly string[]).includes(id);

/** The stored favourites repaired to exactly three known ids, most recent first. */
export function parseFavorites(raw: string | null): ActionId[] {
  let parsed: unknown;
  try {
    parsed = raw === null ? null : JSON.parse(raw);
  } catch {
    parsed = null;
  }
  if (!Array.isArray(parsed) || !parsed.every((v) => typeof v === 'string')) return [...DEFAULT_FAVORITES];
  const kept = [...new Set(parsed.filter(isInlineAction))].slice(0, FAVORITE_COUNT);
  for (const id of DEFAULT_FAVORITES) if (kept.length < FAVORITE_COUNT && !kept.includes(id)) kept.push(id);
  return kept;
}

/** The list after a successful run of `id`: it comes first, the list stays three long. */
export function withFavorite(list: readonly ActionId[], id: ActionId): ActionId[] {
  return [id, ...list.filter((x) => x !== id)].slice(0, FAVORITE_COUNT);
}

export function loadFavorites(storage: Storage = localStorage): ActionId[] {
  try {
    return parseFavorites(storage.getItem(StorageKeys.inlineFavorites));
  } catch {
    return [...DEFAULT_FAVORITES];
  }
}

export function storeFavorites(list: readonly ActionId[], storage: Storage = localStorage): void {
  try {
    storage.setItem(StorageKeys.inlineFavorites, JSON.stringify(list));
  } catch {
    // the palette keeps its own copy
  }
}

/** The favourites first, then the other actions in catalogue order. */
export function orderedActions(favorites: readonly ActionId[]): ActionId[] {
  return [...favorites, ...INLINE_ACTION_IDS.filter((id) => !favorites.includes(id))];
}

export interface SizeInputs {
  pane: 'palette' | 'result';
  pickerOpen: boolean;
  textBlank: boolean;
  sensitive: boolean;
  compact: boolean;
  expanded: boolean;
  iconsOnly: boolean;
}

/** The window size the palette asks for, its 16 px margin on every side included. */
export function paletteWindowSize(s: SizeInputs): { width: number; height: number } {
  let height: number;
  if (s.pane === 'palette' && s.pickerOpen && !s.textBlank) height = 395;
  else if (s.pane === 'result') height = 330;
  else if (s.sensitive) height = 200;
  else if (s.compact && !s.expanded) height = 257;
  else if (s.iconsOnly) height = 292;
  else height = 393;
  return { width: PALETTE_WIDTH + WINDOW_PADDING_PX, height: height + WINDOW_PADDING_PX };
}

/**
 * Where the icon goes, in physical pixels. Positions are desktop-wide, so only negative values are
 * pulled in here; keeping the icon on its monitor is the core's job, which knows every monitor.
 */
export function iconPosition(x: unknown, y: unknown): { x: number; y: number } {
  const coord = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.max(0, Math.round(v)) : 0);
  return { x: coord(x), y: coord(y) };
}

export function isIconOption(value: unknown): value is InlineActionIcon {
  return typeof value === 'string' && (InlineActionIcons as readonly string[]).includes(value);
}

/**
 * Hover from a pointer position relative to the icon's wrapper: it starts within 16 px of the
 * icon's centre and holds while the pointer stays in the icon's box grown by 2 px.
 */
export function nextHover(hovered: boolean, x: number, y: number): boolean {
  const centre = ICON_WRAP_PX / 2;
  if (!hovered) return Math.hypot(x - centre, y - centre) <= HOVER_RADIUS_PX;
  const half = ICON_PX / 2 + HOVER_KEEP_MARGIN_PX;
  return Math.abs(x - centre) <= half && Math.abs(y - centre) <= half;
}

/** Whether a press moved far enough (straight-line) to be a drag. */
export function isDrag(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) > DRAG_THRESHOLD_PX;
}
