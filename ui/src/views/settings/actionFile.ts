// The actions export file and the import rules: what a file must hold to be taken, and how its
// entries join the stored actions.
import type { TranslationKey } from '../../i18n/keys';
import type { ActionText } from '../../settings/settings';

export interface ActionExportFile {
  version: 1;
  exportedAt: string;
  actions: Readonly<Record<string, ActionText>>;
}

/** The file's name (after the UTC date) and its two-space indented text. */
export function actionExport(actions: Readonly<Record<string, ActionText>>, now: Date): { fileName: string; contents: string } {
  const file: ActionExportFile = { version: 1, exportedAt: now.toISOString(), actions };
  return { fileName: `parvelin-actions-${file.exportedAt.slice(0, 10)}.json`, contents: JSON.stringify(file, null, 2) };
}

export type ImportOutcome =
  | { ok: true; actions: Record<string, ActionText>; count: number }
  | { ok: false; failure: TranslationKey };

// Ids that would reach an object's prototype machinery rather than become entries.
const UNSAFE_IDS: ReadonlySet<string> = new Set(['__proto__', 'constructor', 'prototype']);

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The entries with a text label and text instructions, reduced to those two members. */
export function sanitizeImportedActions(actions: Readonly<Record<string, unknown>>): Record<string, ActionText> {
  return Object.fromEntries(
    Object.entries(actions).flatMap(([id, value]) =>
      !UNSAFE_IDS.has(id) && isObject(value) && typeof value.label === 'string' && typeof value.instructions === 'string'
        ? [[id, { label: value.label, instructions: value.instructions }]]
        : [],
    ),
  );
}

/** The actions an export file's text carries, or the failure to report. */
export function parseActionImport(text: string): ImportOutcome {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { ok: false, failure: 'status.importFailedJson' };
  }
  if (!isObject(parsed) || parsed.version !== 1 || !isObject(parsed.actions)) return { ok: false, failure: 'status.importFailedFormat' };
  if (Object.keys(parsed.actions).length === 0) return { ok: false, failure: 'status.importFailedEmpty' };
  const actions = sanitizeImportedActions(parsed.actions);
  const count = Object.keys(actions).length;
  return count === 0 ? { ok: false, failure: 'status.importFailedFormat' } : { ok: true, actions, count };
}

/** The stored actions with the imported ones laid over them (ids unknown here are kept). */
export function mergeImportedActions(
  stored: Readonly<Record<string, ActionText>>,
  imported: Readonly<Record<string, ActionText>>,
): Record<string, ActionText> {
  return { ...stored, ...imported };
}
