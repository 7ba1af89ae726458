// The built-in actions as shown and sent: catalogue facts, the user's edits, the interface language.
import type { LucideIcon } from 'lucide-react';
import type { AiSettings } from '../core/commands';
import type { TranslationKey } from '../i18n/keys';
import { BuiltinActions, type ActionId, type ActionKind } from '../settings/builtinActions';
import { DefaultActionTexts, type ActionText, type AppSettings } from '../settings/settings';

/** An action as the user sees it and as it is sent to the core. */
export interface ConfiguredAction {
  id: ActionId;
  label: string;
  hint: string;
  instructions: string;
  kind: ActionKind;
  icon: LucideIcon;
}

/** The 21 target-language names of the translate menu, in their fixed order. */
export const TranslateLanguages: readonly string[] = [
  'Arabic',
  'Chinese (Simplified)',
  'Dutch',
  'English',
  'French',
  'German',
  'Hindi',
  'Indonesian',
  'Italian',
  'Japanese',
  'Korean',
  'Persian (Farsi)',
  'Polish',
  'Portuguese',
  'Russian',
  'Spanish',
  'Thai',
  'Turkish',
  'Ukrainian',
  'Urdu',
  'Vietnamese',
];

/** A lookup in the translation table (react-i18next's `t` or a test's stand-in). */
export type Translate = (key: TranslationKey) => string;

/**
 * The stored text, or the English default when none is stored; a text equal to the English
 * default is shown in the interface language, anything else is the user's own and stays.
 */
export function followLanguage(stored: string | undefined, english: string, translated: string): string {
  const taken = stored ?? english;
  return taken === english ? translated : taken;
}

/** The 13 actions as shown and sent, for the stored `actions` map and the current language. */
export function configuredActions(stored: Readonly<Record<string, ActionText>>, t: Translate): ConfiguredAction[] {
  return BuiltinActions.map((a) => {
    const own = stored[a.id];
    const english = DefaultActionTexts[a.id];
    return {
      id: a.id,
      label: followLanguage(own?.label, english.label, t(`actions.${a.id}.label`)),
      instructions: followLanguage(own?.instructions, english.instructions, t(`actions.${a.id}.instructions`)),
      hint: t(`actions.${a.id}.hint`),
      kind: a.kind,
      icon: a.icon,
    };
  });
}

export function actionMap(actions: readonly ConfiguredAction[]): ReadonlyMap<string, ConfiguredAction> {
  return new Map(actions.map((a) => [a.id, a]));
}

/** The provider choice a run sends; a language picked for this run replaces `translateTo`. */
export function aiSettingsFor(
  settings: Pick<AppSettings, 'provider' | 'model' | 'translateTo' | 'ollamaBaseUrl'>,
  pickedLanguage?: string,
): Required<AiSettings> {
  return {
    provider: settings.provider,
    model: settings.model,
    translateTo: pickedLanguage ?? settings.translateTo,
    ollamaBaseUrl: settings.ollamaBaseUrl,
  };
}

/** A shortcut combination as written on a button: macOS names Alt "Option" and Meta "Cmd". */
export function shortcutCaption(combo: string, mac: boolean): string {
  if (!mac) return combo;
  return combo
    .split('+')
    .map((part) => (part === 'Alt' ? 'Option' : part === 'Meta' ? 'Cmd' : part))
    .join('+');
}

/** A button's caption: its stored shortcut, or its hint when it has none. */
export function actionCaption(action: ConfiguredAction, shortcuts: Readonly<Record<string, string>>, mac: boolean): string {
  const combo = shortcuts[action.id];
  return combo ? shortcutCaption(combo, mac) : action.hint;
}
