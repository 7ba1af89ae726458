/** Preview colours of a colour theme: background, primary, accent. */
export interface ThemeSwatch {
  bg: string;
  primary: string;
  accent: string;
}

export interface ColorTheme {
  id: string;
  /** English display name; the interface shows `settings.general.themeName.<id>`. */
  name: string;
  swatch: ThemeSwatch;
}

/** The six colour themes; "ember" is the default and the style sheet's base palette. */
export const ColorThemes: readonly ColorTheme[] = [
  { id: 'ember', name: 'Ember', swatch: { bg: '#F8F5EF', primary: '#2F296A', accent: '#D97742' } },
  { id: 'slate', name: 'Slate', swatch: { bg: '#F6F7F9', primary: '#334155', accent: '#2563EB' } },
  { id: 'forest', name: 'Forest', swatch: { bg: '#F3F4ED', primary: '#2F6B3C', accent: '#C2703A' } },
  { id: 'sunset', name: 'Sunset', swatch: { bg: '#FFF5EE', primary: '#A23457', accent: '#F07A35' } },
  { id: 'midnight', name: 'Midnight', swatch: { bg: '#F4F6FB', primary: '#4F46E5', accent: '#0D9488' } },
  { id: 'mono', name: 'Mono Ink', swatch: { bg: '#FFFFFF', primary: '#18181B', accent: '#DC2626' } },
];

export const DEFAULT_COLOR_THEME = 'ember';

export function isColorThemeId(value: unknown): value is string {
  return typeof value === 'string' && ColorThemes.some((t) => t.id === value);
}
