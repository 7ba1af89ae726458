// Progress of `plugin:updater|download_and_install`. While that command runs, the core sends the
// calling window the event below: once {event: "Started", data: {contentLength}} (null when the
// server sends no length), {event: "Progress", data: {chunkLength}} per received chunk, and
// {event: "Finished"} when the download is complete (before verification and installation).
import { listenEvent, type Unlisten } from './bridge';

export const UPDATE_PROGRESS_EVENT = 'updater-download-progress';

export type DownloadEvent =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

const count = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;

/** Reads a payload of the progress event; anything malformed is null. */
export function parseDownloadEvent(payload: unknown): DownloadEvent | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { event, data } = payload as { event?: unknown; data?: unknown };
  const fields = typeof data === 'object' && data !== null ? (data as Record<string, unknown>) : {};
  switch (event) {
    case 'Started':
      return { event, contentLength: count(fields.contentLength) };
    case 'Progress': {
      const chunkLength = count(fields.chunkLength);
      return chunkLength === null ? null : { event, chunkLength };
    }
    case 'Finished':
      return { event };
    default:
      return null;
  }
}

/** Registers `handler` for the download's progress; resolves once registered, to its unlisten function. */
export function listenDownloadProgress(handler: (event: DownloadEvent) => void): Promise<Unlisten> {
  return listenEvent(UPDATE_PROGRESS_EVENT, ({ payload }) => {
    const parsed = parseDownloadEvent(payload);
    if (parsed) handler(parsed);
  });
}
