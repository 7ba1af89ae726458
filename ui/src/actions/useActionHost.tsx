// The AI action area as the main window mounts it: catalogue, runner, action list, result panel
// and working overlay, wired to the window's input, result, status line and history.
import { memo, useCallback, useEffect, useMemo } from 'react';
import { usePlatformInfo } from '../core/platform';
import type { ActionDisplay } from '../settings/settings';
import type { ActionHost, ActionHostContext } from './actionHost';
import { ActionHeaderButtons } from './ActionHeaderButtons';
import { ActionList } from './ActionList';
import { ClipboardPicture } from './ClipboardPicture';
import { ResultPanel } from './ResultPanel';
import { useActionRunner } from './useActionRunner';
import { useClipboardImageWatch } from './useClipboardImageWatch';
import { useConfiguredActions } from './useConfiguredActions';
import { useProviderSetup } from './useProviderSetup';
import { WorkingOverlay } from './WorkingOverlay';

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
  const watch = useClipboardImageWatch({
    setStatus: context.setStatus,
    setResult: context.setResult,
    onCaptureComplete: context.onCaptureComplete,
  });
  const { needsProviderSetup, refreshProviderSetup } = useProviderSetup(settings.provider);
  const runner = useActionRunner({
    settings,
    input: context.input,
    actionById,
    saveHistory: capture.saveHistory,
    setStatus: context.setStatus,
    result: context.result,
    setResult: context.setResult,
    markOwnClipboardText,
    hasClipboardImage: watch.hasClipboardImage,
    setImageThumbnail: watch.setImageThumbnail,
    reloadAccountStatus: context.reloadAccountStatus,
  });
  const { refreshAiUsage, runAction, selectedActionId, copyResult, copyAndPasteResult, setNeedsSignIn } = runner;
  const reloadAiUsage = useCallback(() => void refreshAiUsage(), [refreshAiUsage]);
  const clearNeedsSignIn = useCallback(() => setNeedsSignIn(false), [setNeedsSignIn]);

  useEffect(() => {
    void refreshAiUsage();
  }, [refreshAiUsage]);

  const textActionIds = useMemo(() => actions.filter((a) => a.kind === 'text').map((a) => a.id), [actions]);
  const run = useCallback((id: string, pickedLanguage?: string) => void runAction(id, pickedLanguage), [runAction]);
  const onRegenerate = useCallback(() => run(selectedActionId), [run, selectedActionId]);
  const onCopy = useCallback(() => void copyResult(), [copyResult]);
  const onCopyAndPaste = useCallback(() => void copyAndPasteResult(), [copyAndPasteResult]);
  const onDisplayChange = useCallback((actionDisplay: ActionDisplay) => updateSettings({ actionDisplay }), [updateSettings]);

  const { imageThumbnail, clipboardImageSignature, setImageThumbnail, setDismissedImageSignature } = watch;
  const { refreshHasClipboardImage, textSectionExpanded, setTextSectionExpanded, clearImageSection } = watch;
  const imagePreview = useMemo(
    () => (imageThumbnail === null ? null : { dataUrl: imageThumbnail, signature: clipboardImageSignature ?? '' }),
    [imageThumbnail, clipboardImageSignature],
  );
  const dismissImagePreview = useCallback(
    (signature: string) => {
      setDismissedImageSignature(signature);
      setImageThumbnail(null);
    },
    [setDismissedImageSignature, setImageThumbnail],
  );
  const recheckImage = useCallback((force: boolean) => void refreshHasClipboardImage(force), [refreshHasClipboardImage]);
  const { setStatus } = context;
  const headerExtras = useMemo(
    () => <ActionHeaderButtons provider={settings.provider} setStatus={setStatus} />,
    [settings.provider, setStatus],
  );
  const imageSlot = useMemo(
    () => (imageThumbnail === null ? null : <ClipboardPicture dataUrl={imageThumbnail} onClear={clearImageSection} />),
    [imageThumbnail, clearImageSection],
  );
  const toggleTextSection = useCallback(
    () => setTextSectionExpanded(!textSectionExpanded),
    [setTextSectionExpanded, textSectionExpanded],
  );

  return {
    textActionIds,
    runAction: run,
    running: runner.working,
    needsProviderSetup,
    refreshProviderSetup,
    imagePreview,
    dismissImagePreview,
    refreshHasClipboardImage: recheckImage,
    textSectionExpanded,
    toggleTextSection,
    actionsArea: (
      <ActionListMemo
        actions={actions}
        display={settings.actionDisplay}
        onDisplayChange={onDisplayChange}
        shortcuts={settings.actionShortcuts}
        translateTo={settings.translateTo}
        inputSensitive={context.inputSensitive}
        needsProviderSetup={needsProviderSetup}
        imageShown={imageThumbnail !== null}
        textSectionCollapsed={!textSectionExpanded}
        mac={isMacOS}
        onRun={run}
        headerExtras={headerExtras}
        imageSlot={imageSlot}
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
        onCopyAndPaste={onCopyAndPaste}
        onSignIn={context.openSignIn}
      />
    ),
    workingOverlay: <WorkingOverlay provider={settings.provider} model={settings.model} />,
    aiUsage: runner.aiUsage,
    refreshAiUsage: reloadAiUsage,
    clearNeedsSignIn,
  };
}
