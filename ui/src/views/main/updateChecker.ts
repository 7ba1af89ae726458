// The main window's update checker: automatic checks (5 s after load, then an hourly test that
// checks at most once a day), manual checks, the download-and-install sequence and relaunch.
// A program built without an update channel checks nothing: its manual check only says where
// updates come from. Nothing about updates is stored; the last success and the busy flag live in
// memory only.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { errorText, hasCore, invokeCommand } from '../../core/bridge';
import type { Facilities } from '../../core/facilities';
import { listenDownloadProgress } from '../../core/updateProgress';
import { APP_VERSION } from '../../core/version';

export const FIRST_CHECK_DELAY_MS = 5_000;
export const CHECK_INTERVAL_MS = 3_600_000;
export const MIN_CHECK_AGE_MS = 86_400_000;

export type UpdateState =
  | { phase: 'idle' }
  | { phase: 'checking' }
  | { phase: 'available'; version: string; notes?: string }
  | { phase: 'downloading'; version: string; percent: number }
  | { phase: 'ready'; version: string }
  | { phase: 'error'; message: string }
  | { phase: 'uptodate'; version: string }
  /** A manual check in a program without an update channel. */
  | { phase: 'noChannel' };

export type UpdateEvent =
  | { type: 'checkStarted' }
  | { type: 'available'; version: string; notes?: string }
  | { type: 'upToDate'; manual: boolean; version: string }
  | { type: 'progress'; version: string; percent: number }
  | { type: 'downloaded'; version: string }
  | { type: 'failed'; message: string }
  | { type: 'noChannel' }
  | { type: 'dismiss' };

/** A percentage as the banner shows it: rounded, held within 0..100 (0 for anything not a number). */
export function clampPercent(value: number): number {
  return Number.isFinite(value) ? Math.min(100, Math.max(0, Math.round(value))) : 0;
}

/** Received bytes as a percentage of the total; 0 while the total is unknown. */
export function progressPercent(received: number, total: number): number {
  return total > 0 ? clampPercent((received / total) * 100) : 0;
}

/** Every event sets its state whatever the phase before. */
export function updateReducer(_state: UpdateState, event: UpdateEvent): UpdateState {
  switch (event.type) {
    case 'checkStarted':
      return { phase: 'checking' };
    case 'available':
      return event.notes ? { phase: 'available', version: event.version, notes: event.notes } : { phase: 'available', version: event.version };
    case 'upToDate':
      return event.manual ? { phase: 'uptodate', version: event.version } : { phase: 'idle' };
    case 'progress':
      return { phase: 'downloading', version: event.version, percent: clampPercent(event.percent) };
    case 'downloaded':
      return { phase: 'ready', version: event.version };
    case 'failed':
      return { phase: 'error', message: event.message };
    case 'noChannel':
      return { phase: 'noChannel' };
    case 'dismiss':
      return { phase: 'idle' };
  }
}

/** An automatic check runs only in the main window's page, when enabled, at most once a day. */
export function autoCheckDue(autoCheckUpdates: boolean, search: string, lastSuccess: number | null, now: number): boolean {
  if (!autoCheckUpdates) return false;
  if (new URLSearchParams(search).has('window')) return false;
  return lastSuccess === null || now - lastSuccess >= MIN_CHECK_AGE_MS;
}

export interface UpdateCheckerOptions {
  autoCheckUpdates: boolean;
  /** The framework's facilities; without them (or without the core) nothing is checked. */
  facilities: Facilities | null;
  currentVersion?: string;
  /** The page's query string (a floating window's carries `window`). */
  search?: string;
}

export interface UpdateChecker {
  state: UpdateState;
  updatesSupported: boolean;
  /** A manual check: shows "checking", then the answer or the error. */
  checkNow: () => void;
  onUpdateNow: () => void;
  onRetry: () => void;
  onLater: () => void;
  onDismiss: () => void;
  onRelaunch: () => void;
}

export function useUpdateChecker({
  autoCheckUpdates,
  facilities,
  currentVersion = APP_VERSION,
  search = window.location.search,
}: UpdateCheckerOptions): UpdateChecker {
  const [state, dispatch] = useReducer(updateReducer, { phase: 'idle' });
  const updatesSupported = hasCore() && facilities !== null;
  const busy = useRef(false);
  const lastSuccess = useRef<number | null>(null);
  // Whether the program has an update channel: asked once; without an answer it is taken to have one.
  const [channel] = useState(() =>
    updatesSupported
      ? invokeCommand('update_channel_configured').then(
          (answer) => answer !== false,
          () => true,
        )
      : Promise.resolve(false),
  );
  const [noChannel, setNoChannel] = useState(false);
  useEffect(() => {
    let live = true;
    void channel.then((known) => live && setNoChannel(!known));
    return () => {
      live = false;
    };
  }, [channel]);

  const runCheck = useCallback(
    async (manual: boolean) => {
      if (!updatesSupported || !facilities || busy.current) return;
      busy.current = true;
      if (manual) dispatch({ type: 'checkStarted' });
      try {
        if (!(await channel)) {
          if (manual) dispatch({ type: 'noChannel' });
          return;
        }
        const update = await facilities.checkForUpdate();
        lastSuccess.current = Date.now();
        if (update) dispatch({ type: 'available', version: update.version, notes: update.body ?? undefined });
        else dispatch({ type: 'upToDate', manual, version: currentVersion });
      } catch (reason) {
        if (manual) dispatch({ type: 'failed', message: errorText(reason) });
      } finally {
        busy.current = false;
      }
    },
    [updatesSupported, facilities, currentVersion, channel],
  );

  // A fresh check first: the offer on screen may be stale, and its check's handle is not kept.
  const runUpdate = useCallback(async () => {
    if (!updatesSupported || !facilities || busy.current) return;
    busy.current = true;
    try {
      const update = await facilities.checkForUpdate();
      if (!update) {
        dispatch({ type: 'dismiss' });
        return;
      }
      const { version } = update;
      dispatch({ type: 'progress', version, percent: 0 });
      let received = 0;
      let total = 0;
      const unlisten = await listenDownloadProgress((event) => {
        if (event.event === 'Started') total = event.contentLength ?? 0;
        else if (event.event === 'Progress') {
          received += event.chunkLength;
          dispatch({ type: 'progress', version, percent: progressPercent(received, total) });
        }
      });
      try {
        await update.downloadAndInstall();
      } finally {
        unlisten();
      }
      dispatch({ type: 'downloaded', version });
    } catch (reason) {
      dispatch({ type: 'failed', message: errorText(reason) });
    } finally {
      busy.current = false;
    }
  }, [updatesSupported, facilities]);

  const checkRef = useRef(runCheck);
  checkRef.current = runCheck;
  // No timers at all once the program is known to have no channel.
  useEffect(() => {
    if (!updatesSupported || noChannel) return;
    const test = () => {
      if (autoCheckDue(autoCheckUpdates, search, lastSuccess.current, Date.now())) void checkRef.current(false);
    };
    const first = window.setTimeout(test, FIRST_CHECK_DELAY_MS);
    const hourly = window.setInterval(test, CHECK_INTERVAL_MS);
    return () => {
      window.clearTimeout(first);
      window.clearInterval(hourly);
    };
  }, [autoCheckUpdates, search, updatesSupported, noChannel]);

  const relaunchApp = facilities?.relaunchApp;
  return useMemo(
    () => ({
      state,
      updatesSupported,
      checkNow: () => void runCheck(true),
      onUpdateNow: () => void runUpdate(),
      onRetry: () => void runUpdate(),
      onLater: () => dispatch({ type: 'dismiss' }),
      onDismiss: () => dispatch({ type: 'dismiss' }),
      onRelaunch: () => {
        if (updatesSupported && relaunchApp) relaunchApp().catch(() => {});
      },
    }),
    [state, updatesSupported, runCheck, runUpdate, relaunchApp],
  );
}
