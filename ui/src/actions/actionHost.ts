// What the main window needs from the AI action area (catalogue, runner, clipboard image watch,
// result panel) and what it hands to it. The area plugs in through MainWindow's
// `useActionHost`; until then `useNoActionHost` leaves its places empty and runs nothing.
import type { ReactNode } from 'react';
import type { Confirm } from '../components/ConfirmModal';
import type { ImagePreview } from '../core/commands';
import type { HistoryCapture } from '../history/useHistoryCapture';
import type { ActionId } from '../settings/builtinActions';
import type { AppSettings } from '../settings/settings';
import type { UpdateSettings } from '../settings/mainSettings';
import type { SetStatus } from '../i18n/statusLine';
import { ZERO_USAGE, type AiUsage } from './tokenCap';

/** A clipboard image shown in the action area (the core's preview of it). */
export type ClipboardImagePreview = ImagePreview;

/** Handed to the action area on every render of the main window. */
export interface ActionHostContext {
  settings: AppSettings;
  updateSettings: UpdateSettings;
  input: string;
  setInput: (text: string) => void;
  result: string;
  setResult: (text: string) => void;
  setStatus: SetStatus;
  confirm: Confirm;
  /** Whether the input looks like a secret (actions must not send it). */
  inputSensitive: boolean;
  /** saveHistory for inputs and results; set lastClipboardRef before any clipboard write. */
  capture: HistoryCapture;
  /** Called by the image watch after "capture-complete"; stores the screenshot while history is on. */
  onCaptureComplete: () => void;
  /** Opens the settings view on the AI tab. */
  openAiSettings: () => void;
  /** Opens the sign-in dialog of the hosted service; absent when the program has none. */
  openSignIn?: () => void;
  /** Reloads the hosted account's status (after a run on "managed"). */
  reloadAccountStatus: () => void;
}

/** What the action area gives back to the main window. */
export interface ActionHost {
  /** Text action ids in catalogue order: digit 1 runs the first, 0 the tenth. */
  textActionIds: readonly ActionId[];
  runAction: (id: string) => void;
  /** True while an action runs (the working overlay shows). */
  running: boolean;
  needsProviderSetup: boolean;
  /** Asks again whether the provider has its key (after one was stored or migrated). */
  refreshProviderSetup: () => void;
  imagePreview: ClipboardImagePreview | null;
  dismissImagePreview: (signature: string) => void;
  /** The image watch's re-check: each poll tick (false) and on focus (true). */
  refreshHasClipboardImage: (force: boolean) => void;
  textSectionExpanded: boolean;
  toggleTextSection: () => void;
  /** The action grid and its controls, placed after the input box. */
  actionsArea: ReactNode;
  /** The result panel, placed after the action area. */
  resultPanel: ReactNode;
  /** The working overlay, placed after the footer while `running`. */
  workingOverlay: ReactNode;
  /** Today's AI usage as last read. */
  aiUsage: AiUsage;
  /** Reads today's usage again. */
  refreshAiUsage: () => void;
  /** Drops the result panel's sign-in prompt (an account has signed in). */
  clearNeedsSignIn: () => void;
}

export type UseActionHost = (context: ActionHostContext) => ActionHost;

const NO_ACTIONS: readonly ActionId[] = [];
const nothing = () => {};

/** The action area's places while it is not built: empty, and no action runs. */
export const useNoActionHost: UseActionHost = () => ({
  textActionIds: NO_ACTIONS,
  runAction: nothing,
  running: false,
  needsProviderSetup: false,
  refreshProviderSetup: nothing,
  imagePreview: null,
  dismissImagePreview: nothing,
  refreshHasClipboardImage: nothing,
  textSectionExpanded: true,
  toggleTextSection: nothing,
  actionsArea: null,
  resultPanel: null,
  workingOverlay: null,
  aiUsage: ZERO_USAGE,
  refreshAiUsage: nothing,
  clearNeedsSignIn: nothing,
});
