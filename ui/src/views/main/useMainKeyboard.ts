// The main window's own keys: Escape hides it, Ctrl/Cmd combinations run action shortcuts,
// arrows and Enter walk the history cards, digits run text actions.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { errorText, invokeCommand } from '../../core/bridge';
import { visibleCards } from '../../history/filter';
import type { HistoryItem } from '../../history/types';
import { actionForCombo, shortcutFromKeyEvent } from './shortcutCombo';
import { statusMessage, type SetStatus } from '../../i18n/statusLine';

export interface MainKeyboardOptions {
  view: 'panel' | 'settings';
  /** The history rows that match the search, as the strip shows them. */
  filteredRef: RefObject<readonly HistoryItem[]>;
  /** Ids of the text actions in catalogue order ("1" runs the first, "0" the tenth). */
  textActionIds: readonly string[];
  inputSensitive: boolean;
  needsProviderSetup: boolean;
  actionShortcuts: Readonly<Record<string, string>>;
  runAction: (id: string) => void;
  /** Puts a text card's text into the input box (and marks it loaded from history). */
  loadTextCard: (text: string) => void;
  pickImageCard: (id: number) => void;
  setStatus: SetStatus;
}

function isShortcutField(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('.shortcutInput') !== null;
}

function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) return true;
  return target.isContentEditable || isShortcutField(target);
}

/** Installs the three key listeners on the window (bubbling); hands out the selected card. */
export function useMainKeyboard(options: MainKeyboardOptions): [number, (index: number) => void] {
  const [historyIndex, setHistoryIndex] = useState(-1);
  const latest = useRef({ options, historyIndex });
  latest.current = { options, historyIndex };

  useEffect(() => setHistoryIndex(-1), [options.view]);

  useEffect(() => {
    const onEscape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      const { options: o } = latest.current;
      invokeCommand('plugin:window|hide').catch((reason: unknown) =>
        o.setStatus(statusMessage('status.genericError', { detail: errorText(reason) })),
      );
    };

    const onActionShortcut = (event: KeyboardEvent) => {
      if (!event.ctrlKey && !event.metaKey) return;
      if (isShortcutField(event.target)) return;
      const combo = shortcutFromKeyEvent(event);
      if (combo === null) return;
      const { options: o } = latest.current;
      const id = actionForCombo(o.actionShortcuts, combo);
      if (id === null) return;
      event.preventDefault();
      o.runAction(id);
    };

    const onPanelKeys = (event: KeyboardEvent) => {
      const { options: o, historyIndex: index } = latest.current;
      if (o.view !== 'panel' || event.ctrlKey || event.metaKey || event.altKey) return;
      if (isTextEntry(event.target)) return;
      const cards = visibleCards(o.filteredRef.current);
      if (event.key === 'ArrowDown' && cards.length > 0) {
        event.preventDefault();
        setHistoryIndex(index < 0 ? 0 : Math.min(index + 1, cards.length - 1));
      } else if (event.key === 'ArrowUp' && cards.length > 0) {
        event.preventDefault();
        setHistoryIndex(Math.max(index - 1, 0));
      } else if (event.key === 'Enter' && index >= 0 && index < cards.length) {
        event.preventDefault();
        const card = cards[index]!;
        if (card.kind === 'image') o.pickImageCard(card.id);
        else o.loadTextCard(card.text);
      } else if (/^[0-9]$/.test(event.key)) {
        const position = event.key === '0' ? 9 : Number(event.key) - 1;
        const id = o.textActionIds[position];
        if (id === undefined || o.inputSensitive || o.needsProviderSetup) return;
        event.preventDefault();
        o.runAction(id);
      }
    };

    window.addEventListener('keydown', onEscape);
    window.addEventListener('keydown', onActionShortcut);
    window.addEventListener('keydown', onPanelKeys);
    return () => {
      window.removeEventListener('keydown', onEscape);
      window.removeEventListener('keydown', onActionShortcut);
      window.removeEventListener('keydown', onPanelKeys);
    };
  }, []);

  return [historyIndex, setHistoryIndex];
}
