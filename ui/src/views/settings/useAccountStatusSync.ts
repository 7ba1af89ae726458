// The settings view's copy of the hosted account, for the AI tab: follows the main window's
// status and reloads it when the provider is "managed" and while the window gains focus.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeCommand } from '../../core/bridge';
import type { AccountStatus } from '../../core/commands';
import { isAccountStatus } from '../main/useAccount';

export type ManagedStage = 'email' | 'in';

export interface AccountStatusSync {
  managedStatus: AccountStatus | null;
  managedStage: ManagedStage;
  managedStatusLoading: boolean;
  refreshManagedStatus: () => Promise<void>;
}

export function useAccountStatusSync(appManagedStatus: AccountStatus | null, provider: string): AccountStatusSync {
  const [managedStatus, setManagedStatus] = useState<AccountStatus | null>(null);
  const [managedStage, setManagedStage] = useState<ManagedStage>('email');
  const [managedStatusLoading, setManagedStatusLoading] = useState(false);
  const stage = useRef(managedStage);
  stage.current = managedStage;

  useEffect(() => {
    if (appManagedStatus !== null) {
      setManagedStatus(appManagedStatus);
      setManagedStage('in');
    } else if (stage.current === 'in') {
      setManagedStatus(null);
      setManagedStage('email');
    }
  }, [appManagedStatus]);

  const refreshManagedStatus = useCallback(async () => {
    setManagedStatusLoading(true);
    try {
      if ((await invokeCommand('has_managed_session').catch(() => false)) !== true) return;
      try {
        const answer = await invokeCommand('managed_account_status');
        if (isAccountStatus(answer)) setManagedStatus({ email: answer.email });
        setManagedStage('in');
      } catch {
        setManagedStage('email');
      }
    } finally {
      setManagedStatusLoading(false);
    }
  }, []);

  const managed = provider === 'managed';
  useEffect(() => {
    if (managed) void refreshManagedStatus();
  }, [managed, refreshManagedStatus]);

  useEffect(() => {
    if (managedStage !== 'in') return;
    const onChange = () => void refreshManagedStatus();
    window.addEventListener('focus', onChange);
    document.addEventListener('visibilitychange', onChange);
    return () => {
      window.removeEventListener('focus', onChange);
      document.removeEventListener('visibilitychange', onChange);
    };
  }, [managedStage, refreshManagedStatus]);

  return { managedStatus, managedStage, managedStatusLoading, refreshManagedStatus };
}
