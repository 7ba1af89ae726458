import type { IgnoredAppEntry } from '../settings/settings';
import type { SourceApp } from './types';

function endsWithSegment(path: string, tail: string): boolean {
  if (path === tail) return true;
  return path.endsWith(`/${tail}`) || path.endsWith(`\\${tail}`);
}

/** Whether one ignore entry names the application (the same tests as the core's). */
export function entryMatches(entry: IgnoredAppEntry, app: SourceApp): boolean {
  const name = app.name.toLowerCase();
  const id = app.id.toLowerCase();
  const path = (app.path ?? '').toLowerCase();
  const eName = entry.name.toLowerCase();
  const eId = entry.id.toLowerCase();
  const ePath = (entry.path ?? '').toLowerCase();

  if (eId !== '' && eId === id) return true;
  if (eName !== '' && eName === name) return true;
  if (ePath !== '' && ePath === path) return true;
  if (eId !== '' && path !== '' && endsWithSegment(path, `${eId}.exe`)) return true;
  if (eName !== '' && path !== '') {
    const words = eName.split(/\s+/u).filter((w) => [...w].length >= 3);
    if (words.length > 0 && words.every((w) => path.includes(w))) return true;
  }
  return false;
}

/** Whether the page refuses a copy from `app`: every entry counts, whatever its flags. */
export function isIgnoredSource(app: SourceApp | null | undefined, entries: readonly IgnoredAppEntry[]): boolean {
  if (!app) return false;
  return entries.some((entry) => entryMatches(entry, app));
}
