// The main window's account of the hosted service: the signed-in status, the sign-in dialog's
// visibility and the banner's dismissal, with the operations other views call.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { AccountStatus } from '../../core/commands';
import { hasCore, invokePendingCommand } from '../../core/bridge';
import { StorageKeys } from '../../settings/settings';

export interface Account {
  /** Null means signed out as far as the window knows. */
  status: AccountStatus | null;
  /** False when the program has no hosted service to sign in to. */
  serviceOffered: boolean;
  dialogOpen: boolean;
  bannerDismissed: boolean;
  /** Reloads the status when a sign-in is stored; failures leave it as it is. */
  refresh: () => Promise<void>;
  /** Signs out; the status becomes null even when the core call fails. */
  signOut: () => Promise<void>;
  openDialog: () => void;
  closeDialog: () => void;
  /** Keeps the account a sign-in reported and closes the dialog. */
  signedIn: (status: AccountStatus) => void;
  dismissBanner: () => void;
}

/** Whether an answer has the form of an account status. */
export function isAccountStatus(value: unknown): value is AccountStatus {
  return typeof value === 'object' && value !== null && typeof (value as { email?: unknown }).email === 'string';
}

function readBannerDismissed(): boolean {
  try {
    return localStorage.getItem(StorageKeys.signInBannerDismissed) === '1';
  } catch {
    return false;
  }
}

export function useAccount(): Account {
  const [status, setStatus] = useState<AccountStatus | null>(null);
  const [serviceOffered, setServiceOffered] = useState(true);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [bannerDismissed, setBannerDismissed] = useState(readBannerDismissed);

  const refresh = useCallback(async () => {
    try {
      if ((await invokePendingCommand('has_managed_session')) !== true) return;
      const answer = await invokePendingCommand('managed_account_status');
      if (isAccountStatus(answer)) setStatus({ email: answer.email });
    } catch {
      // A failed refresh keeps the last known account until the user signs out.
    }
  }, []);

  const signOut = useCallback(async () => {
    try {
      await invokePendingCommand('managed_sign_out');
    } catch {
      // Signing out locally must not depend on the service being reachable.
    }
    setStatus(null);
  }, []);

  const started = useRef(false);
  useEffect(() => {
    if (started.current || !hasCore()) return;
    started.current = true;
    // A core that cannot say keeps the sign-in offered.
    invokePendingCommand('managed_service_configured').then(
      (answer) => setServiceOffered(answer !== false),
      () => {},
    );
    void refresh();
  }, [refresh]);

  const openDialog = useCallback(() => setDialogOpen(true), []);
  const closeDialog = useCallback(() => setDialogOpen(false), []);
  const signedIn = useCallback((next: AccountStatus) => {
    setStatus(next);
    setDialogOpen(false);
  }, []);
  const dismissBanner = useCallback(() => {
    try {
      localStorage.setItem(StorageKeys.signInBannerDismissed, '1');
    } catch {
      // Hidden for this session all the same.
    }
    setBannerDismissed(true);
  }, []);

  return { status, serviceOffered, dialogOpen, bannerDismissed, refresh, signOut, openDialog, closeDialog, signedIn, dismissBanner };
}
