// The built-in actions, one row each with every fact the interface keeps about an action. Its
// texts (label, hint, instructions) live in the locale files under `actions.<id>`; the English
// ones are the defaults the settings store.
import {
  AlignLeft,
  CaseSensitive,
  CircleCheck,
  Image,
  Languages,
  Lightbulb,
  List,
  ListChecks,
  Maximize2,
  MessageSquareText,
  MonitorPlay,
  Pencil,
  Type,
  type LucideIcon,
} from 'lucide-react';

/** Text actions work on the input box; image actions on the clipboard picture. */
export type ActionKind = 'text' | 'image';

export interface BuiltinAction {
  id: string;
  kind: ActionKind;
  icon: LucideIcon;
  /** The default shortcut, "" for none. */
  shortcut: string;
}

/** The 13 built-in actions in catalogue order. */
export const BuiltinActions = [
  { id: 'fix_grammar', kind: 'text', icon: Pencil, shortcut: 'Ctrl+1' },
  { id: 'expand', kind: 'text', icon: Maximize2, shortcut: 'Ctrl+2' },
  { id: 'summarize', kind: 'text', icon: AlignLeft, shortcut: 'Ctrl+3' },
  { id: 'translate', kind: 'text', icon: Languages, shortcut: 'Ctrl+4' },
  { id: 'clarify', kind: 'text', icon: Lightbulb, shortcut: 'Ctrl+5' },
  { id: 'fact_check', kind: 'text', icon: CircleCheck, shortcut: 'Ctrl+6' },
  { id: 'structure', kind: 'text', icon: List, shortcut: 'Ctrl+7' },
  { id: 'action_items', kind: 'text', icon: ListChecks, shortcut: 'Ctrl+8' },
  { id: 'shorten', kind: 'text', icon: CaseSensitive, shortcut: 'Ctrl+9' },
  { id: 'draft_reply', kind: 'text', icon: MessageSquareText, shortcut: 'Ctrl+0' },
  { id: 'extract_text', kind: 'image', icon: Type, shortcut: '' },
  { id: 'describe_image', kind: 'image', icon: Image, shortcut: '' },
  { id: 'summarize_screenshot', kind: 'image', icon: MonitorPlay, shortcut: '' },
] as const satisfies readonly BuiltinAction[];

export type ActionId = (typeof BuiltinActions)[number]['id'];

/** The kind of an action id; ids outside the table are text actions. */
export function actionKind(id: string): ActionKind {
  return BuiltinActions.find((a) => a.id === id)?.kind ?? 'text';
}
