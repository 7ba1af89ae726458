// Loaded lazily (its own pinned chunk): the framework's self-update facility, reduced to what
// the update checker uses: check, downloadAndInstall and close.
import { invokeCommand } from './bridge';

/** What `plugin:updater|check` answers for a newer release: a core-held handle and its facts. */
export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: Record<string, unknown>;
}

export interface CheckOptions {
  /** Request headers, sent to the core as a list of [name, value] pairs. */
  headers?: Record<string, string>;
  timeout?: number;
}

function requestOptions(options?: CheckOptions): object {
  if (!options) return {};
  const { headers, ...rest } = options;
  return headers ? { ...rest, headers: Object.entries(headers) } : rest;
}

/** A newer release held by the core until it is installed or closed. */
export class Update {
  readonly available = true;
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: Record<string, unknown>;

  constructor(meta: UpdateMetadata) {
    this.rid = meta.rid;
    this.currentVersion = meta.currentVersion;
    this.version = meta.version;
    this.date = meta.date ?? null;
    this.body = meta.body ?? null;
    this.rawJson = meta.rawJson ?? {};
  }

  /** Downloads, verifies and installs the release; it takes effect at the next start. */
  async downloadAndInstall(options?: CheckOptions): Promise<void> {
    await invokeCommand('plugin:updater|download_and_install', { rid: this.rid, ...requestOptions(options) });
  }

  /** Releases the core's handle. */
  async close(): Promise<void> {
    await invokeCommand('plugin:resources|close', { rid: this.rid });
  }
}

/** Asks whether a newer release exists: null when none, else the Update. */
export async function check(options?: CheckOptions): Promise<Update | null> {
  const answer = await invokeCommand<UpdateMetadata | null>('plugin:updater|check', requestOptions(options));
  return answer ? new Update(answer) : null;
}
