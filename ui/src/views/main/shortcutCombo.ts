const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'OS', 'Hyper', 'Super']);

/** The combination text of a key press ("Ctrl+Shift+K"), or null for a lone modifier. */
export function shortcutFromKeyEvent(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>): string | null {
  if (MODIFIER_KEYS.has(event.key)) return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.metaKey) parts.push('Meta');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  const key = event.key === ' ' ? 'Space' : [...event.key].length === 1 ? event.key.toUpperCase() : event.key;
  parts.push(key);
  return parts.join('+');
}

/** The action id bound to `combo`: the first entry of the map, in its order, with that text. */
export function actionForCombo(shortcuts: Readonly<Record<string, string>>, combo: string): string | null {
  for (const [id, bound] of Object.entries(shortcuts)) if (bound === combo) return id;
  return null;
}
