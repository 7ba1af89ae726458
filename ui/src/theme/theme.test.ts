import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore, removeFakeCore, handlerCount } from '../test/fakeCore';
import { MainSettingsStore } from '../settings/mainSettings';
import { StorageKeys, loadSettings } from '../settings/settings';
import { applyTheme, oppositeTheme, resolveTheme, startTheme, watchSystemTheme } from './theme';
import { useThemeSync } from './useThemeSync';

const root = document.documentElement;

/** A controllable system dark-scheme preference. */
function fakeSystemScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  vi.spyOn(window, 'matchMedia').mockImplementation(() => query as unknown as MediaQueryList);
  return {
    set(next: boolean) {
      dark = next;
      for (const fn of [...listeners]) fn();
    },
    listeners,
  };
}

const attrs = () => [root.getAttribute('data-theme'), root.getAttribute('data-palette'), root.style.colorScheme];
const storeSettings = (value: object) => localStorage.setItem(StorageKeys.settings, JSON.stringify(value));

beforeEach(() => {
  localStorage.clear();
  root.removeAttribute('data-theme');
  root.removeAttribute('data-palette');
});
afterEach(() => {
  vi.restoreAllMocks();
  removeFakeCore();
});

it.each([
  ['system', true, 'dark'],
  ['system', false, 'light'],
  ['light', true, 'light'],
  ['dark', false, 'dark'],
  ['sepia', true, 'sepia'],
])('resolveTheme(%s, dark=%s) = %s', (theme, dark, out) => {
  expect(resolveTheme(theme, dark)).toBe(out);
});

it.each([
  ['dark', 'light'],
  ['light', 'dark'],
  ['system', 'dark'],
  ['', 'dark'],
])('oppositeTheme(%j) = %s', (value, out) => {
  expect(oppositeTheme(value)).toBe(out);
});

it.each([
  ['system', 'slate', true, ['dark', 'slate', 'dark']],
  ['system', 'mono', false, ['light', 'mono', 'light']],
  ['dark', 'unknown', false, ['dark', 'unknown', 'dark']],
] as const)('applyTheme(%s, %s) with system dark=%s', (theme, palette, dark, expected) => {
  fakeSystemScheme(dark);
  expect(applyTheme(theme, palette)).toBe(expected[0]);
  expect(attrs()).toEqual(expected);
});

it('follows the system only while the theme is "system"', () => {
  const system = fakeSystemScheme(false);
  let theme = 'system';
  const seen: string[] = [];
  const stop = watchSystemTheme(() => theme, () => 'forest', (r) => seen.push(r));
  system.set(true);
  expect(attrs()).toEqual(['dark', 'forest', 'dark']);
  theme = 'light';
  system.set(false);
  expect(attrs()[0]).toBe('dark');
  stop();
  expect(system.listeners.size).toBe(0);
  expect(seen).toEqual(['dark']);
});

describe('startTheme', () => {
  it('applies the stored theme before anything else and follows "theme-changed"', async () => {
    fakeSystemScheme(false);
    storeSettings({ theme: 'dark', colorTheme: 'sunset' });
    const core = installFakeCore();
    const stop = startTheme(loadSettings);
    expect(attrs()).toEqual(['dark', 'sunset', 'dark']);
    await vi.waitFor(() => expect(handlerCount(core, 'theme-changed')).toBe(1));
    for (const ignored of [{}, { colorTheme: '' }, { colorTheme: 3 }, null]) core.deliver('theme-changed', ignored);
    expect(attrs()).toEqual(['dark', 'sunset', 'dark']);
    storeSettings({ theme: 'light', colorTheme: 'sunset' }); // the light/dark value comes from storage
    core.deliver('theme-changed', { colorTheme: 'midnight' });
    expect(attrs()).toEqual(['light', 'midnight', 'light']);
    stop();
  });

  it('loads a bad stored theme or palette as system / ember', () => {
    fakeSystemScheme(true);
    storeSettings({ theme: 'sepia', colorTheme: 'neon' });
    startTheme(loadSettings)();
    expect(attrs()).toEqual(['dark', 'ember', 'dark']);
  });
});

describe('useThemeSync', () => {
  function setup(initial: object) {
    storeSettings(initial);
    const core = installFakeCore();
    const seenAtEmit: unknown[] = [];
    core.emit = async (event, payload) => {
      seenAtEmit.push({ event, payload, stored: loadSettings().theme, palette: loadSettings().colorTheme });
    };
    const store = new MainSettingsStore(localStorage);
    const s = store.settings;
    applyTheme(s.theme, s.colorTheme);
    const hook = renderHook(() => useThemeSync(store.settings.theme, store.settings.colorTheme, store.update));
    return { hook, seenAtEmit };
  }

  it('stores before it announces, and the payload names only the palette', () => {
    const system = fakeSystemScheme(true);
    const { hook, seenAtEmit } = setup({ theme: 'system', colorTheme: 'forest' });
    expect(hook.result.current.effectiveTheme).toBe('dark');
    act(() => hook.result.current.setThemeSetting(oppositeTheme(hook.result.current.effectiveTheme)));
    expect(hook.result.current.effectiveTheme).toBe('light');
    expect(seenAtEmit).toEqual([{ event: 'theme-changed', payload: { colorTheme: 'forest' }, stored: 'light', palette: 'forest' }]);
    act(() => system.set(true)); // an explicit choice no longer follows the system
    expect(attrs()[0]).toBe('light');
    act(() => hook.result.current.setColorTheme('midnight'));
    expect(seenAtEmit[1]).toEqual({ event: 'theme-changed', payload: { colorTheme: 'midnight' }, stored: 'light', palette: 'midnight' });
    expect(attrs()).toEqual(['light', 'midnight', 'light']);
    expect(hook.result.current.effectiveTheme).toBe('light');
  });

  it('follows the system while the live theme is "system"', () => {
    const system = fakeSystemScheme(false);
    const { hook } = setup({ theme: 'system', colorTheme: 'ember' });
    expect(hook.result.current.effectiveTheme).toBe('light');
    act(() => system.set(true));
    expect(hook.result.current.effectiveTheme).toBe('dark');
  });
});
