// Loaded lazily (its own pinned chunk): the framework's native-dialog facility. The access rules
// grant only `open`; the others are here for completeness and are refused by the core.
import { invokeCommand } from './bridge';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
}

/** Lets the user choose files or folders: the chosen path(s), or null when cancelled. */
export async function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invokeCommand<string | string[] | null>('plugin:dialog|open', { options });
}

/** Lets the user choose a path to save to, or null when cancelled. */
export async function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invokeCommand<string | null>('plugin:dialog|save', { options });
}

/** Shows a message with one button. */
export async function message(text: string, options: MessageDialogOptions = {}): Promise<void> {
  await invokeCommand('plugin:dialog|message', { message: text, ...options, buttons: 'Ok' });
}

/** Asks a yes/no question; true for yes. */
export async function ask(text: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return (await invokeCommand('plugin:dialog|message', { message: text, ...options, buttons: 'YesNo' })) === true;
}

/** Asks for confirmation; true for OK. */
export async function confirm(text: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return (await invokeCommand('plugin:dialog|message', { message: text, ...options, buttons: 'OkCancel' })) === true;
}
