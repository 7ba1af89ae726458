// Ignore rules built from a picked application or file, and the texts the selection watcher
// compares with the frontmost application (its lower-cased name, id and executable name).
import type { IgnoredAppEntry, InstalledApp } from '../../core/commands';

/** The last part of a path split at "/" or "\". */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

/** A Windows program file, which can never be the source of a copy here. */
export function isWindowsExecutable(path: string): boolean {
  return /\.exe$/i.test(path);
}

/**
 * The rule for a chosen file. A desktop entry is named by its desktop-file id (the file name
 * without ".desktop"), the id the core reports for the frontmost application; an executable
 * by its file name, which also matches the frontmost window's program path.
 */
export function ignoredAppFromPath(path: string): IgnoredAppEntry {
  const name = path.endsWith('.desktop') ? desktopFileId(path) : baseName(path).replace(/\.exe$/i, '');
  return { name, id: name.toLowerCase(), path, skipHistory: true, skipInlineIcon: true, iconBase64: null };
}

/** The desktop-file id of an entry: its path below an "applications" folder, "/" written "-", without ".desktop". */
export function desktopFileId(path: string): string {
  const below = path.lastIndexOf('/applications/');
  const rest = below >= 0 ? path.slice(below + '/applications/'.length) : baseName(path);
  return rest.replace(/\.desktop$/, '').replaceAll('/', '-');
}

/** A rule for an application of the picker: the core's own name, id and path, both flags on. */
export function ignoredAppFromInstalled(app: InstalledApp): IgnoredAppEntry {
  return { name: app.name, id: app.id, path: app.path, skipHistory: true, skipInlineIcon: true, iconBase64: null };
}

function byName(a: IgnoredAppEntry, b: IgnoredAppEntry): number {
  return a.name.localeCompare(b.name);
}

/** The rules with `rule` replacing any of the same id (and, when `samePath`, of the same path in any case), sorted by name. */
export function withIgnoredApp(rules: readonly IgnoredAppEntry[], rule: IgnoredAppEntry, samePath = false): IgnoredAppEntry[] {
  const path = rule.path?.toLowerCase() ?? null;
  const kept = rules.filter(
    (r) => r.id !== rule.id && !(samePath && path !== null && r.path !== null && r.path.toLowerCase() === path),
  );
  return [...kept, rule].sort(byName);
}

/** The applications whose lower-cased name contains the lower-cased query. */
export function filterApps(apps: readonly InstalledApp[], query: string): InstalledApp[] {
  const q = query.toLowerCase();
  return apps.filter((a) => a.name.toLowerCase().includes(q));
}

/**
 * What the selection watcher is told to stay away from: for every rule with `skipInlineIcon`,
 * its lower-cased name and id, and the file name of an executable path (the frontmost app's
 * program). Without duplicates, in rule order.
 */
export function watcherIgnoreTexts(rules: readonly IgnoredAppEntry[]): string[] {
  const out = new Set<string>();
  for (const rule of rules) {
    if (!rule.skipInlineIcon) continue;
    for (const text of [rule.name, rule.id]) if (text.trim() !== '') out.add(text.toLowerCase());
    if (rule.path && !rule.path.endsWith('.desktop')) {
      const file = baseName(rule.path).toLowerCase();
      if (file !== '') out.add(file);
    }
  }
  return [...out];
}
