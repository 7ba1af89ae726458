// The AI action area as the main window mounts it: catalogue, runner, action list, result panel
// and working overlay, wired to the window's input, result, status line and history.
import { memo, useCallback, useEffect, useMemo } from 'react';
import { usePlatformInfo } from '../core/platform';
import type { ActionDisplay } from '../settings/settings';
import type { ActionHost, ActionHostContext } from './actionHost';
import { ActionList } from './ActionList';
import { ResultPanel } from './ResultPanel';
import { useActionRunner } from './useActionRunner';
import { useConfiguredActions } from './useConfiguredActions';
import { WorkingOverlay } from './WorkingOverlay';

const nothing = () => {};

// The main window renders again on its own state changes; these skip it when their props hold.
const ActionListMemo = memo(ActionList);
const ResultPanelMemo = memo(ResultPanel);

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
  const { refreshAiUsage, runAction, selectedActionId, copyResult } = runner;

  useEffect(() => {
    void refreshAiUsage();
  }, [refreshAiUsage]);

  const textActionIds = useMemo(() => actions.filter((a) => a.kind === 'text').map((a) => a.id), [actions]);
  const run = useCallback((id: string, pickedLanguage?: string) => void runAction(id, pickedLanguage), [runAction]);
  const onRegenerate = useCallback(() => run(selectedActionId), [run, selectedActionId]);
  const onCopy = useCallback(() => void copyResult(), [copyResult]);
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
      <ActionListMemo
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
      <ResultPanelMemo
        result={runner.result}
        working={runner.working}
        needsSignIn={runner.needsSignIn}
        selectedAction={actionById.get(selectedActionId)}
        onRegenerate={onRegenerate}
        onCopy={onCopy}
      />
    ),
    workingOverlay: <WorkingOverlay provider={settings.provider} model={settings.model} />,
  };
}
