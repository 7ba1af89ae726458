import type { SettingsViewContext } from '../main/MainWindow';
import { ActionsPane } from './ActionsPane';
import { AiPane } from './AiPane';
import type { ExtraPanes, ManagedAccount } from './SettingsView';

/** The AI and Actions tabs for the settings view. */
export function aiPanes(context: SettingsViewContext): ExtraPanes {
  const ai = context.actions.ai;
  return {
    AI: (managed: ManagedAccount) => (
      <AiPane
        settings={context.settings}
        updateSettings={context.updateSettings}
        ai={ai}
        usage={context.aiUsage}
        hostedServiceOffered={context.hostedServiceOffered}
        account={{
          signedIn: managed.managedStage === 'in',
          email: managed.managedStatus?.email ?? '',
          loading: managed.managedStatusLoading,
          onOpenSignIn: managed.onOpenSignIn,
          onSignOut: managed.onSignOut,
        }}
      />
    ),
    Actions: <ActionsPane actions={context.configuredActions} ai={ai} confirm={context.confirm} />,
  };
}
