// The main window's clipboard poll and save pipeline: the page's own refusal rules, the core's
// save and list calls, the activity record and the status texts of every outcome.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import type { Confirm } from '../components/ConfirmModal';
import { errorText, hasCore, invokeCommand } from '../core/bridge';
import { isSensitive } from '../core/sensitive';
import { statusMessage, type SetStatus } from '../i18n/statusLine';
import type { AppSettings } from '../settings/settings';
import { isIgnoredSource } from './ignoredSource';
import { keepUnchangedRows } from './rows';
import { clipboardReadStatusKey, pageRefusal } from './saveRules';
import type { ClipboardSince } from '../core/commands';
import {
  MAX_ACTIVITY_EVENTS,
  POLL_INTERVAL_MS,
  type ActivityEvent,
  type ClipboardSnapshot,
  type HistoryItem,
  type SaveResult,
} from './types';

export interface HistoryCaptureOptions {
  settings: AppSettings;
  input: string;
  setInput: (text: string) => void;
  setResult: (text: string) => void;
  setStatus: SetStatus;
  confirm: Confirm;
  /** The clipboard image watch's re-check; `force` on focus. */
  refreshHasClipboardImage?: (force: boolean) => void;
}

export interface HistoryCapture {
  history: HistoryItem[];
  recentEvents: ActivityEvent[];
  clearRecentEvents: () => void;
  /** The last clipboard text seen or written by the program; a poll never stores it. */
  lastClipboardRef: RefObject<string>;
  /** The card text last put into the input box, until the input differs from it. */
  lastLoadedHistoryTextRef: RefObject<string | null>;
  refreshClipboard: () => Promise<void>;
  refreshHistory: () => Promise<void>;
  saveHistory: (text: string, source?: string) => Promise<SaveResult>;
  saveScreenshot: () => Promise<SaveResult>;
  cleanAllHistory: () => Promise<void>;
  deleteHistoryItem: (id: number) => Promise<void>;
  clearOsClipboard: () => Promise<void>;
}

/** The poll's read: with a marker the core skips the transfer of a clipboard it already sent. */
function readClipboardSince(since: number): Promise<ClipboardSince> {
  return invokeCommand('read_clipboard_snapshot', { since }) as Promise<unknown> as Promise<ClipboardSince>;
}

export function useHistoryCapture({
  settings,
  input,
  setInput,
  setResult,
  setStatus,
  confirm,
  refreshHasClipboardImage,
}: HistoryCaptureOptions): HistoryCapture {
  const { t } = useTranslation();
  const [history, setHistory] = useState<HistoryItem[]>([]);
  const [recentEvents, setRecentEvents] = useState<ActivityEvent[]>([]);
  const historyRef = useRef<HistoryItem[]>([]);
  const lastClipboardRef = useRef('');
  // The core's marker of the clipboard the poll read last; 0 before the first read.
  const clipboardMarker = useRef(0);
  const lastLoadedHistoryTextRef = useRef<string | null>(null);
  const nextEventId = useRef(1);
  const listRequest = useRef(0);
  const imageCheck = useRef(refreshHasClipboardImage);
  imageCheck.current = refreshHasClipboardImage;

  useEffect(() => {
    const loaded = lastLoadedHistoryTextRef.current;
    if (loaded !== null && input !== loaded) lastLoadedHistoryTextRef.current = null;
  }, [input]);

  const replaceHistory = useCallback((loaded: HistoryItem[]) => {
    const rows = keepUnchangedRows(historyRef.current, loaded);
    if (rows === historyRef.current) return;
    historyRef.current = rows;
    setHistory(rows);
  }, []);

  const { historyEnabled, maxHistoryItems } = settings;
  const refreshHistory = useCallback(async () => {
    // Only the latest request may replace the list: answers can arrive out of order.
    const request = ++listRequest.current;
    if (!historyEnabled) {
      replaceHistory([]);
      return;
    }
    const rows = await invokeCommand('list_history', { limit: maxHistoryItems });
    if (request === listRequest.current) replaceHistory(Array.isArray(rows) ? rows : []);
  }, [historyEnabled, maxHistoryItems, replaceHistory]);

  const reloadQuietly = useCallback(() => {
    if (!hasCore()) return;
    refreshHistory().catch((reason: unknown) => console.error(`list_history failed: ${errorText(reason)}`));
  }, [refreshHistory]);

  const saveHistory = useCallback(
    async (text: string, source = 'user'): Promise<SaveResult> => {
      const rows = historyRef.current;
      const reason = pageRefusal(text, settings, rows[0]?.text, lastLoadedHistoryTextRef.current);
      if (reason !== null) return { kept: false, id: null, reason, rowCount: rows.length };
      const result = await invokeCommand('save_history', {
        text,
        sensitive: isSensitive(text),
        ignoredApps: settings.ignoredApps,
        maxItems: settings.maxHistoryItems,
        source,
      });
      await refreshHistory().catch((failure: unknown) => console.error(`list_history failed: ${errorText(failure)}`));
      return result;
    },
    [settings, refreshHistory],
  );

  const recordEvent = useCallback((sourceName: string | null, kept: boolean) => {
    const event: ActivityEvent = { id: nextEventId.current++, sourceName, kept, at: Date.now() };
    setRecentEvents((events) => [event, ...events].slice(0, MAX_ACTIVITY_EVENTS));
  }, []);

  /**
   * One poll; answers whether it saw a clipboard text that was new to it. `onRead` hears, once the
   * clipboard has been read, whether it may differ from the last read.
   */
  const poll = useCallback(async (onRead?: (mayDiffer: boolean) => void): Promise<boolean> => {
    let snapshot: ClipboardSnapshot;
    try {
      const answer = await readClipboardSince(clipboardMarker.current);
      const unchanged = answer && 'unchanged' in answer;
      onRead?.(!unchanged);
      if (unchanged) return false;
      clipboardMarker.current = answer?.marker ?? 0;
      snapshot = answer;
    } catch {
      onRead?.(true);
      return false;
    }
    const text = snapshot?.text ?? '';
    if (text === '' || text === lastClipboardRef.current) return false;
    // Marked seen before the save, so a tick that starts meanwhile stops at the check above.
    lastClipboardRef.current = text;
    const sourceName = snapshot.sourceApp?.name || null;
    if (settings.clipboardClearSeconds > 0) void invokeCommand('note_clipboard_copy').catch(() => {});
    if (isIgnoredSource(snapshot.sourceApp, settings.ignoredApps)) {
      setStatus(statusMessage('status.ignoredClipboard', { source: sourceName ?? 'ignored app' }));
      recordEvent(sourceName, false);
      return true;
    }
    const saved = await saveHistory(text, 'user').catch(() => null);
    // Set with the save's outcome, so the window renders once for both; a refused save leaves the
    // text in the input box and says nothing.
    setInput(text);
    if (!saved) return true;
    if (saved.kept) {
      setStatus(sourceName ? statusMessage('status.savedFrom', { source: sourceName }) : statusMessage('status.clipboardUpdated'));
    } else {
      const reason = saved.reason ? ` (${saved.reason})` : '';
      setStatus(
        sourceName ? statusMessage('status.skippedFrom', { source: sourceName, reason }) : statusMessage('status.skipped', { reason }),
      );
    }
    recordEvent(sourceName, saved.kept);
    return true;
  }, [settings, saveHistory, setInput, setStatus, recordEvent, t]);

  // `onFocus`: a clipboard holding a picture (a capture just made, say) is no news when the window
  // comes up, so the status that reported it stays.
  const loadClipboard = useCallback(async (onFocus: boolean) => {
    let snapshot: ClipboardSnapshot;
    try {
      snapshot = await invokeCommand('read_clipboard_snapshot');
    } catch (reason) {
      const key = clipboardReadStatusKey(errorText(reason));
      if (onFocus && key === 'status.clipboardEmptyOrNonText' && (await invokeCommand('clipboard_has_image_format').catch(() => false)) === true)
        return;
      setStatus(statusMessage(key));
      return;
    }
    const text = snapshot?.text ?? '';
    lastClipboardRef.current = text;
    setInput(text);
    setStatus(statusMessage(text ? 'status.clipboardLoaded' : 'status.clipboardEmpty'));
  }, [setInput, setStatus]);
  const refreshClipboard = useCallback(() => loadClipboard(false), [loadClipboard]);

  // One timer and one focus listener, replaced with every settings change.
  useEffect(() => {
    if (!hasCore()) return;
    const timer = window.setInterval(() => {
      // A clipboard the core reports unchanged holds the same formats: no image check then.
      void poll((mayDiffer) => {
        if (mayDiffer) imageCheck.current?.(false);
      });
    }, POLL_INTERVAL_MS);
    const onFocus = () => {
      // A copy the poll has not seen yet is stored first; only then is the clipboard loaded.
      void poll().then((sawNew) => (sawNew ? undefined : loadClipboard(true)));
      reloadQuietly();
      imageCheck.current?.(true);
    };
    window.addEventListener('focus', onFocus);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, [settings, poll, loadClipboard, reloadQuietly]);

  // The list follows the history switch (and is loaded at start by the main window).
  const firstSwitch = useRef(true);
  useEffect(() => {
    if (firstSwitch.current) {
      firstSwitch.current = false;
      return;
    }
    reloadQuietly();
  }, [historyEnabled, reloadQuietly]);

  const saveScreenshot = useCallback(async (): Promise<SaveResult> => {
    const result = await invokeCommand('save_screenshot_history', {
      maxItems: settings.maxHistoryItems,
      avoidDuplicates: settings.avoidDuplicates,
    });
    reloadQuietly();
    return result;
  }, [settings.maxHistoryItems, settings.avoidDuplicates, reloadQuietly]);

  const cleanAllHistory = useCallback(async () => {
    const confirmed = await confirm({ message: t('status.confirmDeleteHistory'), danger: true });
    if (!confirmed) return;
    try {
      await invokeCommand('clear_history');
      await refreshHistory();
      setInput('');
      setResult('');
      setStatus(statusMessage('status.historyCleared'));
    } catch (reason) {
      setStatus(statusMessage('status.genericError', { detail: errorText(reason) }));
    }
  }, [confirm, refreshHistory, setInput, setResult, setStatus, t]);

  const deleteHistoryItem = useCallback(
    async (id: number) => {
      try {
        await invokeCommand('delete_history_item', { id });
        await refreshHistory();
        setStatus(statusMessage('status.historyItemDeleted'));
      } catch (reason) {
        setStatus(statusMessage('status.genericError', { detail: errorText(reason) }));
      }
    },
    [refreshHistory, setStatus, t],
  );

  const clearOsClipboard = useCallback(async () => {
    lastClipboardRef.current = '';
    try {
      await invokeCommand('write_clipboard', { text: '' });
      setStatus(statusMessage('status.clipboardEmptied'));
    } catch (reason) {
      setStatus(statusMessage('status.genericError', { detail: errorText(reason) }));
    }
  }, [setStatus, t]);

  const clearRecentEvents = useCallback(() => setRecentEvents([]), []);

  return {
    history,
    recentEvents,
    clearRecentEvents,
    lastClipboardRef,
    lastLoadedHistoryTextRef,
    refreshClipboard,
    refreshHistory,
    saveHistory,
    saveScreenshot,
    cleanAllHistory,
    deleteHistoryItem,
    clearOsClipboard,
  };
}
