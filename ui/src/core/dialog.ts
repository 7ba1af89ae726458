// Loaded lazily (its own pinned chunk): the framework's native-dialog facility. The access rules
// grant `open` and `save`; the others are pending commands the core refuses for now.
import { invokeCommand, invokePendingCommand } from './bridge';
import type { MessageDialogOptions, OpenDialogOptions, SaveDialogOptions } from './commands';

/** Lets the user choose files or folders: the chosen path(s), or null when cancelled. */
export async function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invokeCommand('plugin:dialog|open', { options });
}

/** Lets the user choose a path to save to, or null when cancelled. */
export async function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invokeCommand('plugin:dialog|save', { options });
}

/** Shows a message with one button. */
export async function message(text: string, options: MessageDialogOptions = {}): Promise<void> {
  await invokePendingCommand('plugin:dialog|message', { message: text, ...options, buttons: 'Ok' });
}

/** Asks a yes/no question; true for yes. */
export async function ask(text: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return (await invokePendingCommand('plugin:dialog|message', { message: text, ...options, buttons: 'YesNo' })) === true;
}

/** Asks for confirmation; true for OK. */
export async function confirm(text: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return (await invokePendingCommand('plugin:dialog|message', { message: text, ...options, buttons: 'OkCancel' })) === true;
}
