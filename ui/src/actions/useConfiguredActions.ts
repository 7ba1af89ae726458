import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import type { ActionText } from '../settings/settings';
import { actionMap, configuredActions, type ConfiguredAction } from './catalog';

/** The configured actions and the map by id, recomputed on edits and on a language switch. */
export function useConfiguredActions(stored: Readonly<Record<string, ActionText>>): {
  actions: ConfiguredAction[];
  actionById: ReadonlyMap<string, ConfiguredAction>;
} {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  return useMemo(() => {
    const actions = configuredActions(stored, (key) => t(key));
    return { actions, actionById: actionMap(actions) };
  }, [stored, t, language]);
}
