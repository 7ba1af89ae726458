// Records of the history commands as the page receives them.

/** An application as the core names it. */
export interface SourceApp {
  name: string;
  id: string;
  path: string | null;
}

/** `read_clipboard_snapshot`: the clipboard text and the application that put it there. */
export interface ClipboardSnapshot {
  text: string;
  sourceApp: SourceApp | null;
}

/** One row of `list_history`, newest first. */
export interface HistoryItem {
  id: number;
  text: string;
  createdAt: string;
  sensitive: boolean;
  source: string;
  kind: string;
  thumb: string | null;
  width: number | null;
  height: number | null;
}

/** The answer of the save commands, and of the page's own refusals. */
export interface SaveResult {
  kept: boolean;
  id: number | null;
  reason: string | null;
  rowCount: number;
}

/** One clipboard change the poll saw: stored or not. */
export interface ActivityEvent {
  id: number;
  sourceName: string | null;
  kept: boolean;
  at: number;
}

export const MAX_ACTIVITY_EVENTS = 8;
export const MAX_CARDS = 20;
export const POLL_INTERVAL_MS = 1500;
