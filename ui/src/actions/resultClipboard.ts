// Putting a result on the clipboard: plain copy, and copy with paste-back into the source app.
import { errorText, invokeCommand } from '../core/bridge';
import { statusMessage, type SetStatus } from '../i18n/statusLine';

export interface ResultClipboardDeps {
  /** Called before the write, so the clipboard poll does not take the result for a user copy. */
  markOwnClipboardText?: (text: string) => void;
  clipboardClearSeconds: number;
  setStatus: SetStatus;
}

/** Arms the auto-clear timer of the core when it is on. */
function noteCopy(seconds: number): void {
  if (seconds > 0) void invokeCommand('note_clipboard_copy').catch(() => {});
}

export async function copyResultText(text: string, deps: ResultClipboardDeps): Promise<void> {
  if (!text) return;
  deps.markOwnClipboardText?.(text);
  try {
    await invokeCommand('write_clipboard', { text });
    noteCopy(deps.clipboardClearSeconds);
    deps.setStatus(statusMessage('status.copied'));
  } catch (reason) {
    deps.setStatus(statusMessage('status.genericError', { detail: errorText(reason) }));
  }
}

async function pageClipboardWrite(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // the status still says what happened to the paste
  }
}

export async function copyAndPasteResultText(text: string, deps: ResultClipboardDeps): Promise<void> {
  if (!text) return;
  deps.markOwnClipboardText?.(text);
  try {
    await invokeCommand('popup_paste_back', { text });
    noteCopy(deps.clipboardClearSeconds);
    deps.setStatus(statusMessage('status.pastedToSource'));
    return;
  } catch (reason) {
    const message = errorText(reason);
    if (!message.includes('no source app captured')) {
      deps.setStatus(statusMessage('status.copiedPasteFailed', { reason: message }));
      return;
    }
  }
  // Nothing was written: no application was seen to paste into.
  try {
    await invokeCommand('write_clipboard', { text });
    noteCopy(deps.clipboardClearSeconds);
  } catch {
    await pageClipboardWrite(text);
  }
  deps.setStatus(statusMessage('status.copiedCantPaste'));
}
