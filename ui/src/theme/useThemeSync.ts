// The main window's theme setters: store, apply, then tell every window.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { emitEvent, hasCore } from '../core/bridge';
import { applyTheme, watchSystemTheme, type ResolvedTheme, type ThemeSetting } from './theme';

export interface ThemeSync {
  effectiveTheme: ResolvedTheme;
  setThemeSetting: (value: ThemeSetting) => void;
  setColorTheme: (value: string) => void;
}

const asResolved = (value: string): ResolvedTheme => (value === 'dark' ? 'dark' : 'light');

function announce(colorTheme: string): void {
  if (hasCore()) emitEvent('theme-changed', { colorTheme }).catch(() => {});
}

/** Used by the main window only, with its live settings and their writer (which stores synchronously). */
export function useThemeSync(
  theme: ThemeSetting,
  colorTheme: string,
  updateSettings: (patch: { theme?: ThemeSetting; colorTheme?: string }) => void,
): ThemeSync {
  // The bootstrap applied the stored theme before the first render.
  const [effectiveTheme, setEffectiveTheme] = useState<ResolvedTheme>(() =>
    asResolved(document.documentElement.getAttribute('data-theme') ?? ''),
  );
  const live = useRef({ theme, colorTheme });
  useLayoutEffect(() => {
    live.current = { theme, colorTheme };
  }, [theme, colorTheme]);

  useEffect(
    () =>
      watchSystemTheme(
        () => live.current.theme,
        () => live.current.colorTheme,
        (resolved) => setEffectiveTheme(asResolved(resolved)),
      ),
    [],
  );

  const setThemeSetting = useCallback(
    (value: ThemeSetting) => {
      updateSettings({ theme: value });
      live.current = { ...live.current, theme: value };
      setEffectiveTheme(asResolved(applyTheme(value, live.current.colorTheme)));
      announce(live.current.colorTheme);
    },
    [updateSettings],
  );

  const setColorTheme = useCallback(
    (value: string) => {
      updateSettings({ colorTheme: value });
      live.current = { ...live.current, colorTheme: value };
      applyTheme(live.current.theme, value);
      announce(value);
    },
    [updateSettings],
  );

  return { effectiveTheme, setThemeSetting, setColorTheme };
}
