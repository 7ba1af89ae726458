import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import type { ConfiguredAction } from '../../actions/catalog';
import type { Confirm } from '../../components/ConfirmModal';
import { statusText } from '../../i18n/statusLine';
import type { AiSettingsActions } from './useAiSettings';
import { PaneHeader } from './widgets';

/** Longer instructions than this draw the cost warning. */
export const LONG_INSTRUCTIONS = 2000;

export interface ActionsPaneProps {
  actions: readonly ConfiguredAction[];
  ai: AiSettingsActions;
  confirm: Confirm;
}

export function ActionsPane({ actions, ai, confirm }: ActionsPaneProps) {
  const { t, i18n } = useTranslation();
  const chooser = useRef<HTMLInputElement>(null);
  const selected = actions.find((a) => a.id === ai.selectedSettingsAction) ?? actions[0];
  const length = selected?.instructions.length ?? 0;

  const reset = async (action: ConfiguredAction) => {
    if (await confirm({ message: t('settings.actions.confirmReset', { label: action.label }), danger: true })) ai.resetActionConfig(action.id);
  };

  return (
    <div className="settingsPane splitPane">
      <nav className="actionList">
        {actions.map((a) => {
          const Icon = a.icon;
          return (
            <button
              key={a.id}
              type="button"
              data-action-id={a.id}
              className={a.id === selected?.id ? 'selectedAction' : undefined}
              aria-pressed={a.id === selected?.id}
              onClick={() => ai.setSelectedSettingsAction(a.id)}
            >
              <Icon size={16} aria-hidden />
              <span>{a.label}</span>
              {a.kind === 'image' ? <small className="imageBadge">{t('settings.actions.imageActionBadge')}</small> : null}
            </button>
          );
        })}
      </nav>
      {selected ? (
        <div className="actionEditor">
          <PaneHeader title={t('settings.titles.actions')} />
          <label className="fieldRow">
            <span>{t('settings.actions.actionName')}</span>
            <input type="text" value={selected.label} onChange={(e) => ai.updateActionConfig(selected.id, { label: e.target.value })} />
          </label>
          <label className="fieldRow">
            <span>{t('settings.actions.instructions')}</span>
            <textarea
              className="instructionBox"
              value={selected.instructions}
              onChange={(e) => ai.updateActionConfig(selected.id, { instructions: e.target.value })}
            />
          </label>
          {length > LONG_INSTRUCTIONS ? (
            <p className="instructionsWarning">
              {t('settings.actions.instructionsLongWarning', { count: new Intl.NumberFormat(i18n.language).format(length) })}
            </p>
          ) : null}
          <div className="buttonRow">
            <button type="button" onClick={() => void reset(selected)}>
              {t('settings.actions.reset')}
            </button>
            <button type="button" className="primaryButton" onClick={() => void ai.writeActionInstructions(selected)}>
              {t('settings.actions.suggestWithAi')}
            </button>
            <button type="button" className="exportActions" onClick={() => void ai.exportActions()}>
              {t('settings.actions.export')}
            </button>
            <button type="button" onClick={() => chooser.current?.click()}>
              {t('settings.actions.import')}
            </button>
            <input
              ref={chooser}
              type="file"
              accept="application/json,.json"
              hidden
              data-testid="actionImportChooser"
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = '';
                if (file) void ai.importActionsFromFile(file);
              }}
            />
            <span className="actionStatus">{statusText(ai.actionStatus, t)}</span>
          </div>
        </div>
      ) : null}
    </div>
  );
}
