// The clipboard image watch: whether the clipboard holds a picture, its preview, the picture the
// user dismissed, the text section that folds under a new picture, and the capture events.
import { useCallback, useEffect, useRef, useState } from 'react';
import { hasCore, invokeCommand } from '../core/bridge';
import { useCoreEvent } from '../core/useCoreEvent';
import { statusMessage, type SetStatus } from '../i18n/statusLine';

export interface ClipboardImageWatchOptions {
  setStatus: SetStatus;
  setResult: (text: string) => void;
  /** The main window's handler after "capture-complete" (it stores the screenshot). */
  onCaptureComplete: () => void;
}

export interface ClipboardImageWatch {
  imageThumbnail: string | null;
  setImageThumbnail: (dataUrl: string | null) => void;
  clipboardImageSignature: string | null;
  setDismissedImageSignature: (signature: string | null) => void;
  hasClipboardImage: boolean;
  textSectionExpanded: boolean;
  setTextSectionExpanded: (expanded: boolean) => void;
  /** Asks the core again; `force` reloads the preview even when the picture was there already. */
  refreshHasClipboardImage: (force?: boolean) => Promise<void>;
  /** Hides the preview until a different picture arrives; the picture stays on the clipboard. */
  clearImageSection: () => void;
}

/** "capture-complete" carries the grabbed size; anything else reads as no size. */
function captureSize(payload: unknown): { width: number; height: number } | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { width, height } = payload as { width?: unknown; height?: unknown };
  const valid = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0;
  return valid(width) && valid(height) ? { width: Math.round(width), height: Math.round(height) } : null;
}

export function useClipboardImageWatch({ setStatus, setResult, onCaptureComplete }: ClipboardImageWatchOptions): ClipboardImageWatch {
  const [imageThumbnail, setImageThumbnail] = useState<string | null>(null);
  const [clipboardImageSignature, setClipboardImageSignature] = useState<string | null>(null);
  const [hasClipboardImage, setHasClipboardImage] = useState(false);
  const [textSectionExpanded, setTextSectionExpanded] = useState(false);
  const dismissed = useRef<string | null>(null);
  const lastPresence = useRef(false);
  const signatureRef = useRef<string | null>(null);
  signatureRef.current = clipboardImageSignature;

  const setDismissedImageSignature = useCallback((signature: string | null) => {
    dismissed.current = signature;
  }, []);

  const loadPreview = useCallback(async () => {
    let preview;
    try {
      preview = await invokeCommand('clipboard_image_preview');
    } catch {
      return;
    }
    if (preview && preview.signature === dismissed.current) return;
    setImageThumbnail(preview?.signature ? preview.dataUrl : null);
    setClipboardImageSignature(preview?.signature ? preview.signature : null);
  }, []);

  const refreshHasClipboardImage = useCallback(
    async (force = false) => {
      let present: boolean;
      try {
        present = (await invokeCommand('clipboard_has_image_format')) === true;
      } catch {
        setHasClipboardImage(false);
        lastPresence.current = false;
        return;
      }
      setHasClipboardImage(present);
      const appeared = present && (force || !lastPresence.current);
      lastPresence.current = present;
      if (appeared) await loadPreview();
      else if (!present) {
        setImageThumbnail(null);
        setClipboardImageSignature(null);
      }
    },
    [loadPreview],
  );

  // A new picture folds the text section away.
  useEffect(() => {
    if (clipboardImageSignature !== null) setTextSectionExpanded(false);
  }, [clipboardImageSignature]);

  const clearImageSection = useCallback(() => {
    dismissed.current = signatureRef.current;
    setImageThumbnail(null);
    setResult('');
  }, [setResult]);

  useEffect(() => {
    if (hasCore()) void refreshHasClipboardImage(true);
  }, [refreshHasClipboardImage]);

  useCoreEvent<unknown>('capture-complete', ({ payload }) => {
    void refreshHasClipboardImage(true);
    const size = captureSize(payload);
    setStatus(size ? statusMessage('status.captureComplete', size) : statusMessage('status.captureCompleteNoDimensions'));
    onCaptureComplete();
  });
  useCoreEvent<unknown>('capture-error', ({ payload }) => {
    const detail = typeof payload === 'string' && payload !== '' ? payload : 'Screen capture failed.';
    setStatus(statusMessage('status.captureFailed', { detail }));
  });

  return {
    imageThumbnail,
    setImageThumbnail,
    clipboardImageSignature,
    setDismissedImageSignature,
    hasClipboardImage,
    textSectionExpanded,
    setTextSectionExpanded,
    refreshHasClipboardImage,
    clearImageSection,
  };
}
