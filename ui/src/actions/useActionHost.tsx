// The AI action area as the main window mounts it: catalogue, runner, action list, result panel
// and working overlay, wired to the window's input, result, status line and history.
import { useCallback, useEffect, useMemo } from 'react';
import { usePlatformInfo } from '../core/platform';
import type { ActionDisplay } from '../settings/settings';
import type { ActionHost, ActionHostContext } from '../views/main/actionHost';
import { ActionList } from './ActionList';
import { ResultPanel } from './ResultPanel';
import { useActionRunner } from './useActionRunner';
import { useConfiguredActions } from './useConfiguredActions';
import { WorkingOverlay } from './WorkingOverlay';

const nothing = () => {};

export function useActionHost(context: ActionHostContext): ActionHost {
  const { settings, updateSettings, capture } = context;
  const { actions, actionById } = useConfiguredActions(settings.actions);
  const { isMacOS } = usePlatformInfo();
  const { lastClipboardRef } = capture;
  const markOwnClipboardText = useCallback(
    (text: string) => {
      lastClipboardRef.current = text;
    },
    [lastClipboardRef],
  );
  const runner = useActionRunner({
    settings,
    input: context.input,
    actionById,
    saveHistory: capture.saveHistory,
    setStatus: context.setStatus,
    result: context.result,
    setResult: context.setResult,
    markOwnClipboardText,
  });
  const { refreshAiUsage, runAction } = runner;

  useEffect(() => {
    void refreshAiUsage();
  }, [refreshAiUsage]);

  const textActionIds = useMemo(() => actions.filter((a) => a.kind === 'text').map((a) => a.id), [actions]);
  const run = useCallback((id: string, pickedLanguage?: string) => void runAction(id, pickedLanguage), [runAction]);
  const onDisplayChange = useCallback((actionDisplay: ActionDisplay) => updateSettings({ actionDisplay }), [updateSettings]);

  return {
    textActionIds,
    runAction: run,
    running: runner.working,
    needsProviderSetup: false,
    imagePreview: null,
    dismissImagePreview: nothing,
    refreshHasClipboardImage: nothing,
    textSectionExpanded: true,
    toggleTextSection: nothing,
    actionsArea: (
      <ActionList
        actions={actions}
        display={settings.actionDisplay}
        onDisplayChange={onDisplayChange}
        shortcuts={settings.actionShortcuts}
        translateTo={settings.translateTo}
        inputSensitive={context.inputSensitive}
        needsProviderSetup={false}
        mac={isMacOS}
        onRun={run}
      />
    ),
    resultPanel: (
      <ResultPanel
        result={runner.result}
        working={runner.working}
        needsSignIn={runner.needsSignIn}
        selectedAction={actionById.get(runner.selectedActionId)}
        onRegenerate={() => run(runner.selectedActionId)}
        onCopy={() => void runner.copyResult()}
      />
    ),
    workingOverlay: <WorkingOverlay provider={settings.provider} model={settings.model} />,
  };
}
