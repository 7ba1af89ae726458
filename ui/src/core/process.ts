// Loaded lazily (its own pinned chunk): the framework's process facility.
import { invokeCommand } from './bridge';

/** Ends the program and starts it again. */
export async function relaunch(): Promise<void> {
  await invokeCommand('plugin:process|restart');
}
