// Loaded lazily (its own pinned chunk): the framework's self-update facility, reduced to what
// the update checker uses: check, downloadAndInstall and close. The core does not offer the
// facility yet (they are pending commands): until it does, every call rejects.
import { invokePendingCommand } from './bridge';
import type { UpdateMetadata, UpdateRequestOptions } from './commands';

export interface CheckOptions {
  /** Request headers, sent to the core as a list of [name, value] pairs. */
  headers?: Record<string, string>;
  timeout?: number;
}

function requestOptions(options?: CheckOptions): UpdateRequestOptions {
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
    await invokePendingCommand('plugin:updater|download_and_install', { rid: this.rid, ...requestOptions(options) });
  }

  /** Releases the core's handle. */
  async close(): Promise<void> {
    await invokePendingCommand('plugin:resources|close', { rid: this.rid });
  }
}

/** Asks whether a newer release exists: null when none, else the Update. */
export async function check(options?: CheckOptions): Promise<Update | null> {
  const answer = await invokePendingCommand('plugin:updater|check', requestOptions(options));
  return answer ? new Update(answer) : null;
}
