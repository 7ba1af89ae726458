// The main window's status line, kept as a key with its values so that it reads in the language
// shown now, not in the one it was set in.
import type { Translate, TranslationKey } from './keys';

export interface StatusMessage {
  key: TranslationKey;
  values?: Readonly<Record<string, string | number>>;
}

/** A literal text, shown as it is ("Ready", a core's answer), or a message to translate. */
export type StatusLine = string | StatusMessage;

export type SetStatus = (status: StatusLine) => void;

/** A message of the status line. */
export function statusMessage(key: TranslationKey, values?: StatusMessage['values']): StatusMessage {
  return values === undefined ? { key } : { key, values };
}

/** The text of a status line in the language of `t`. */
export function statusText(status: StatusLine, t: Translate): string {
  if (typeof status === 'string') return status;
  const lookup = t as unknown as (key: string, values?: object) => string;
  return lookup(status.key, status.values);
}
