import { useCallback, useEffect, useMemo, useRef, useState, type ReactElement } from 'react';
import { useTranslation } from 'react-i18next';

export interface ConfirmRequest {
  message?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  /** Draws the confirm button in the destructive colour. */
  danger?: boolean;
}

export interface ConfirmModalProps extends ConfirmRequest {
  open: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

/** The yes-or-no dialog. Enter confirms and Escape cancels before any other key handler sees them. */
export function ConfirmModal({ open, message, confirmLabel, cancelLabel, danger, onConfirm, onCancel }: ConfirmModalProps) {
  const { t } = useTranslation();
  const confirmRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) return;
    confirmRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' && event.key !== 'Enter') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.key === 'Enter') onConfirm();
      else onCancel();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open, onConfirm, onCancel]);

  if (!open) return null;
  const title = t('common.confirmTitle');
  return (
    <div
      className="confirmModalOverlay"
      role="presentation"
      onClick={(event) => {
        if (event.target === event.currentTarget) onCancel();
      }}
    >
      <div className="confirmModal" role="dialog" aria-modal="true" aria-label={title}>
        <div className="confirmModalHeader">{title}</div>
        <p className="confirmModalMessage">{message ?? ''}</p>
        <div className="confirmModalActions">
          <button type="button" className="confirmModalCancel" onClick={onCancel}>
            {cancelLabel ?? t('common.cancel')}
          </button>
          <button
            type="button"
            ref={confirmRef}
            className={danger ? 'confirmModalConfirm danger' : 'confirmModalConfirm'}
            onClick={onConfirm}
          >
            {confirmLabel ?? t('common.ok')}
          </button>
        </div>
      </div>
    </div>
  );
}

export type Confirm = (request: ConfirmRequest) => Promise<boolean>;

/**
 * The confirmation service of the main window: `confirm` opens the dialog and resolves with the
 * answer (never rejects); `confirmModal` is the dialog to place in the host's tree. A request
 * made while another is shown answers the earlier one with false.
 */
export function useConfirm(): { confirm: Confirm; confirmModal: ReactElement } {
  const [request, setRequest] = useState<ConfirmRequest | null>(null);
  const pending = useRef<((answer: boolean) => void) | null>(null);

  const settle = useCallback((answer: boolean) => {
    const resolve = pending.current;
    pending.current = null;
    setRequest(null);
    resolve?.(answer);
  }, []);

  const confirm = useCallback<Confirm>((next) => {
    pending.current?.(false);
    return new Promise<boolean>((resolve) => {
      pending.current = resolve;
      setRequest({ ...next });
    });
  }, []);

  // An unanswered request does not outlive its host.
  useEffect(() => () => pending.current?.(false), []);

  const onConfirm = useCallback(() => settle(true), [settle]);
  const onCancel = useCallback(() => settle(false), [settle]);
  // The same element while no request changes, so the host's other renders skip the dialog.
  const confirmModal = useMemo(
    () => <ConfirmModal open={request !== null} {...request} onConfirm={onConfirm} onCancel={onCancel} />,
    [request, onConfirm, onCancel],
  );
  return { confirm, confirmModal };
}
