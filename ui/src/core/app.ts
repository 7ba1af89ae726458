import { errorText, hasCore, invokeCommand } from './bridge';

/**
 * Opens a web address in the user's browser through the core's `open_url`, which checks the
 * address. Never rejects. There is deliberately no window.open fallback: the core refuses every
 * new window, and a fallback would bypass its check of the address.
 */
export async function openExternalUrl(url: string): Promise<void> {
  if (!hasCore()) {
    console.error('open_url failed: the core is not available');
    return;
  }
  try {
    await invokeCommand('open_url', { url });
  } catch (reason) {
    console.error(`open_url failed: ${errorText(reason)}`);
  }
}

/** Quits the program (`quit_app`). Never rejects; without the core it does nothing. */
export async function quitApp(): Promise<void> {
  if (!hasCore()) return;
  try {
    await invokeCommand('quit_app');
  } catch (reason) {
    console.error(`quit_app failed: ${errorText(reason)}`);
  }
}
