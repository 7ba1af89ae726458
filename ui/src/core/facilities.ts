// The framework's facility bindings, each loaded on first use as its own pinned chunk.
// Only types are imported statically: a static import of one of these modules
// would fold it into the main bundle (the build's output guard would then fail).
import type { CheckOptions, Update } from './updater';
import type { OpenDialogOptions } from './commands';

/** Restarts the program (`plugin:process|restart`). */
export async function relaunchApp(): Promise<void> {
  const { relaunch } = await import('./process');
  await relaunch();
}

/** Asks for a newer release (`plugin:updater|check`): null when there is none. */
export async function checkForUpdate(options?: CheckOptions): Promise<Update | null> {
  const { check } = await import('./updater');
  return check(options);
}

/** Opens the native file chooser (`plugin:dialog|open`): the chosen path(s), or null. */
export async function openDialog(options?: OpenDialogOptions): Promise<string | string[] | null> {
  const { open } = await import('./dialog');
  return open(options);
}

/** The facility helpers as one value, handed to every view through FacilitiesContext. */
export interface Facilities {
  relaunchApp: typeof relaunchApp;
  checkForUpdate: typeof checkForUpdate;
  openDialog: typeof openDialog;
}

export const facilities: Facilities = { relaunchApp, checkForUpdate, openDialog };
