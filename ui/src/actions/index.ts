// What the main window mounts from the AI actions.
export { ActionList, type ActionListProps } from './ActionList';
export { ResultPanel, type ResultPanelProps } from './ResultPanel';
export { WorkingOverlay, type WorkingOverlayProps } from './WorkingOverlay';
export { useActionHost } from './useActionHost';
export { useConfiguredActions } from './useConfiguredActions';
export {
  useActionRunner,
  type ActionRunner,
  type ActionRunnerOptions,
  type RunAction,
  type RunPhase,
} from './useActionRunner';
export { TranslateLanguages, configuredActions, type ConfiguredAction } from './catalog';
export type { AiUsage } from './tokenCap';
