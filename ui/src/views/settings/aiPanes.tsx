import type { SettingsViewContext } from '../main/MainWindow';
import { ActionsPane } from './ActionsPane';
import { AiPane } from './AiPane';
import type { ExtraPanes } from './SettingsView';

/** The AI and Actions tabs for the settings view. */
export function aiPanes(context: SettingsViewContext): ExtraPanes {
  const ai = context.actions.ai;
  return {
    AI: (
      <AiPane settings={context.settings} updateSettings={context.updateSettings} ai={ai} usage={context.aiUsage} account={context.account} />
    ),
    Actions: <ActionsPane actions={context.configuredActions} ai={ai} confirm={context.confirm} />,
  };
}
