// The main window's account of the hosted service: the signed-in status, the sign-in dialog's
// visibility and the banner's dismissal, with the operations other views call.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { AccountStatus } from '../../core/commands';
import { hasCore, invokeCommand } from '../../core/bridge';
import { useHostedServiceOffered } from '../../settings/hostedService';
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
  // Not offered until the core answers, so a build without a service never flashes a sign-in.
  const serviceOffered = useHostedServiceOffered() === true;
  const [dialogOpen, setDialogOpen] = useState(false);
  const [bannerDismissed, setBannerDismissed] = useState(readBannerDismissed);

  const refresh = useCallback(async () => {
    try {
      if ((await invokeCommand('has_managed_session')) !== true) return;
      const answer = await invokeCommand('managed_account_status');
      if (isAccountStatus(answer)) setStatus({ email: answer.email });
    } catch {
      // A failed refresh keeps the last known account until the user signs out.
    }
  }, []);

  const signOut = useCallback(async () => {
    try {
      await invokeCommand('managed_sign_out');
    } catch {
      // Signing out locally must not depend on the service being reachable.
    }
    setStatus(null);
  }, []);

  const started = useRef(false);
  useEffect(() => {
    if (started.current || !hasCore()) return;
    started.current = true;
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

  // Without a service there is nothing to sign in to, whoever asks for the dialog.
  return { status, serviceOffered, dialogOpen: dialogOpen && serviceOffered, bannerDismissed, refresh, signOut, openDialog, closeDialog, signedIn, dismissBanner };
}
