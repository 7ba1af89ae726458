// The action area: the display switch, the text action grid with the translate split button,
// and the image action row.
import { ArrowRight, ChevronDown } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { TranslationKey } from '../i18n/keys';
import type { ActionDisplay } from '../settings/settings';
import { actionCaption, TranslateLanguages, type ConfiguredAction } from './catalog';
import { useChipColumns } from './chipColumns';
import { translateMenuPlacement, type MenuPlacement } from './translateMenu';

export interface ActionListProps {
  actions: readonly ConfiguredAction[];
  display: ActionDisplay;
  onDisplayChange: (display: ActionDisplay) => void;
  /** The stored `actionShortcuts`. */
  shortcuts: Readonly<Record<string, string>>;
  translateTo: string;
  /** Text actions are off while the input looks like a secret. */
  inputSensitive: boolean;
  /** Every action is off while the provider still needs setting up. */
  needsProviderSetup: boolean;
  /** Whether a clipboard picture is shown (the image actions need one). */
  imageShown?: boolean;
  /** The text section is collapsed under a shown picture: the text grid is hidden. */
  textSectionCollapsed?: boolean;
  mac?: boolean;
  onRun: (actionId: string, pickedLanguage?: string) => void;
  /** Buttons placed next to the display switch. */
  headerExtras?: ReactNode;
  /** Shown between the text grid and the image actions (the clipboard picture). */
  imageSlot?: ReactNode;
}

const DISPLAYS: readonly [ActionDisplay, TranslationKey][] = [
  ['icon', 'actionDisplay.iconOnly'],
  ['label', 'actionDisplay.iconCaption'],
  ['shortcut', 'actionDisplay.iconCaptionShortcut'],
];

function ActionFace({ action, display, caption }: { action: ConfiguredAction; display: ActionDisplay; caption: string }) {
  const Icon = action.icon;
  return (
    <>
      <Icon size={16} aria-hidden />
      {display !== 'icon' ? <span className="actionChipLabel">{action.label}</span> : null}
      {display === 'shortcut' ? <span className="actionChipCaption">{caption}</span> : null}
    </>
  );
}

interface TranslateSplitProps {
  action: ConfiguredAction;
  display: ActionDisplay;
  caption: string;
  translateTo: string;
  disabled: boolean;
  onRun: (actionId: string, pickedLanguage?: string) => void;
}

function TranslateSplit({ action, display, caption, translateTo, disabled, onRun }: TranslateSplitProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const splitRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLUListElement>(null);

  const place = useCallback(() => {
    const split = splitRef.current;
    if (!split) return;
    const button = split.getBoundingClientRect();
    const panel = split.closest('.panel')?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
    const width = menuRef.current?.offsetWidth ?? 0;
    setPlacement(translateMenuPlacement(button, panel, { width: window.innerWidth, height: window.innerHeight }, width));
  }, []);

  useLayoutEffect(() => {
    if (open) place();
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (e: PointerEvent) => {
      if (!(e.target instanceof Node) || !splitRef.current?.contains(e.target)) setOpen(false);
    };
    // Capture phase: the window's own Escape handling (hide the window) never sees this press.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setOpen(false);
    };
    document.addEventListener('pointerdown', onPointer);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('resize', place);
    return () => {
      document.removeEventListener('pointerdown', onPointer);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('resize', place);
    };
  }, [open, place]);

  if (disabled && open) setOpen(false);

  const pickLabel = t('panel.pickTranslationTargetLabel');
  return (
    <div className="actionChipSplit" ref={splitRef}>
      <button
        type="button"
        className="actionChip actionChipSplitMain"
        data-action-id={action.id}
        aria-label={display === 'icon' ? action.label : undefined}
        data-tip={action.hint}
        disabled={disabled}
        onClick={() => onRun(action.id)}
      >
        <ActionFace action={action} display={display} caption={translateTo || caption} />
      </button>
      <button
        type="button"
        className="actionChipSplitMenu"
        aria-label={pickLabel}
        aria-haspopup="menu"
        aria-expanded={open}
        data-tip={t('panel.pickTranslationTargetTip')}
        disabled={disabled}
        onClick={() => setOpen((v) => !v)}
      >
        <ChevronDown size={14} aria-hidden />
      </button>
      {open ? (
        <ul
          className={placement?.up ? 'translateMenu up' : 'translateMenu'}
          role="menu"
          aria-label={pickLabel}
          ref={menuRef}
          style={placement ? { maxHeight: placement.maxHeight, left: placement.left } : { visibility: 'hidden' }}
        >
          {TranslateLanguages.map((language) => {
            const current = language === translateTo;
            return (
              <li key={language} role="none">
                <button
                  type="button"
                  role="menuitem"
                  className={current ? 'translateMenuItem current' : 'translateMenuItem'}
                  aria-current={current || undefined}
                  onClick={() => {
                    setOpen(false);
                    onRun(action.id, language);
                  }}
                >
                  {language}
                  {current ? ` (${t('panel.translateDefault')})` : null}
                </button>
              </li>
            );
          })}
        </ul>
      ) : null}
    </div>
  );
}

export function ActionList({
  actions,
  display,
  onDisplayChange,
  shortcuts,
  translateTo,
  inputSensitive,
  needsProviderSetup,
  imageShown = false,
  textSectionCollapsed = false,
  mac = false,
  onRun,
  headerExtras,
  imageSlot,
}: ActionListProps) {
  const { t, i18n } = useTranslation();
  const areaRef = useRef<HTMLDivElement>(null);
  useChipColumns(areaRef, [display, i18n.language, ...actions.map((a) => a.label), ...Object.values(shortcuts)].join('\n'));
  const textActions = actions.filter((a) => a.kind === 'text');
  const imageActions = actions.filter((a) => a.kind === 'image');
  const textDisabled = inputSensitive || needsProviderSetup;
  const imageDisabled = !imageShown || needsProviderSetup;
  const imageTip = (a: ConfiguredAction) =>
    !imageShown ? t('status.noClipboardImage') : needsProviderSetup ? t('panel.setupProviderTip') : a.hint;

  return (
    <div className="actionsArea" data-density={display} ref={areaRef}>
      <div className="actionDisplayRow">
        <span className="actionDisplayLabel">{t('actionDisplay.sectionLabel')}</span>
        <div className="actionDisplayControls">
          {headerExtras}
          <div className="actionDisplaySeg" role="group" aria-label={t('actionDisplay.groupAriaLabel')}>
            {DISPLAYS.map(([value, key]) => (
              <button
                key={value}
                type="button"
                className="actionDisplaySegBtn"
                aria-pressed={display === value}
                onClick={() => onDisplayChange(value)}
              >
                {t(key)}
              </button>
            ))}
          </div>
        </div>
      </div>
      {imageShown && textSectionCollapsed ? null : (
        <div className="actionGrid" data-tour-anchor="action-grid">
          {textActions.map((a) => {
            const caption = actionCaption(a, shortcuts, mac);
            if (a.id === 'translate')
              return (
                <TranslateSplit
                  key={a.id}
                  action={a}
                  display={display}
                  caption={caption}
                  translateTo={translateTo}
                  disabled={textDisabled}
                  onRun={onRun}
                />
              );
            return (
              <button
                key={a.id}
                type="button"
                className="actionChip"
                data-action-id={a.id}
                aria-label={display === 'icon' ? a.label : undefined}
                data-tip={a.hint}
                disabled={textDisabled}
                onClick={() => onRun(a.id)}
              >
                <ActionFace action={a} display={display} caption={caption} />
              </button>
            );
          })}
        </div>
      )}
      {imageSlot}
      <div className="imageActionRow">
        {imageActions.map((a) => {
          const Icon = a.icon;
          return (
            <button
              key={a.id}
              type="button"
              className="actionChip imageAction"
              data-action-id={a.id}
              aria-label={display === 'icon' ? a.label : undefined}
              data-tip={imageTip(a)}
              disabled={imageDisabled}
              onClick={() => onRun(a.id)}
            >
              <Icon size={16} aria-hidden />
              {display !== 'icon' ? <span className="actionChipLabel">{a.label}</span> : null}
              <ArrowRight size={14} className="imageActionArrow" aria-hidden />
            </button>
          );
        })}
      </div>
    </div>
  );
}
