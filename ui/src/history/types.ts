// The history records: the core's (their one definition is the command map) and the page's own.
export type { ClipboardSnapshot, HistoryItem, InstalledApp as SourceApp, SaveResult } from '../core/commands';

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
