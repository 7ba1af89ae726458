// Light/dark and colour theme of a page: resolution, application to the root element, and
// following the system scheme and the main window's changes. The stored choice is read through
// the caller's reader (the settings sit above this module).
import { hasCore, subscribeEvent } from '../core/bridge';

/** The light/dark choice: an explicit one, or following the system. */
export type ThemeSetting = 'system' | 'light' | 'dark';
export type ResolvedTheme = 'light' | 'dark';

/** The stored theme choice (values as stored, not yet validated). */
export interface StoredTheme {
  theme: string;
  colorTheme: string;
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(win: Window): MediaQueryList | null {
  try {
    return typeof win.matchMedia === 'function' ? win.matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

/** "system" follows `systemIsDark`; any other value is returned as it is. */
export function resolveTheme(theme: string, systemIsDark: boolean): string {
  if (theme === 'system') return systemIsDark ? 'dark' : 'light';
  return theme;
}

/** "dark" gives "light"; anything else gives "dark". */
export function oppositeTheme(value: string): ResolvedTheme {
  return value === 'dark' ? 'light' : 'dark';
}

/**
 * Applies a light/dark choice and a colour theme to the page's root: `data-theme`,
 * `data-palette` and the colour scheme. Returns the resolved light/dark value.
 */
export function applyTheme(theme: string, colorTheme: string, win: Window = window): string {
  const resolved = resolveTheme(theme, darkQuery(win)?.matches ?? false);
  const root = win.document.documentElement;
  root.setAttribute('data-theme', resolved);
  root.setAttribute('data-palette', colorTheme);
  root.style.colorScheme = resolved;
  return resolved;
}

/**
 * Re-applies "system" whenever the system scheme changes while the theme obtained at that
 * moment is "system". Returns the function that stops watching.
 */
export function watchSystemTheme(
  getTheme: () => string,
  getColorTheme: () => string,
  onApplied?: (resolved: string) => void,
  win: Window = window,
): () => void {
  const query = darkQuery(win);
  if (!query) return () => {};
  const onChange = () => {
    if (getTheme() !== 'system') return;
    const resolved = applyTheme('system', getColorTheme(), win);
    onApplied?.(resolved);
  };
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

/**
 * A window's theme start-up, before its first render: the stored theme (from `readStored`)
 * applied, the system scheme followed, and (with the core) "theme-changed" followed with the
 * light/dark value read again on arrival. Returns the function that stops following both.
 */
export function startTheme(readStored: () => StoredTheme, win: Window = window): () => void {
  const stored = readStored();
  applyTheme(stored.theme, stored.colorTheme, win);
  const stopSystem = watchSystemTheme(
    () => readStored().theme,
    () => readStored().colorTheme,
    undefined,
    win,
  );
  const stopEvent = hasCore() ? subscribeEvent<unknown>('theme-changed', ({ payload }) => {
    const colorTheme = (payload as { colorTheme?: unknown } | null)?.colorTheme;
    if (typeof colorTheme === 'string' && colorTheme !== '') applyTheme(readStored().theme, colorTheme, win);
  }) : () => {};
  return () => {
    stopSystem();
    stopEvent();
  };
}
