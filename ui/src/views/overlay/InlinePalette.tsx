import { ArrowLeft, ChevronDown, SquareArrowOutUpRight, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useConfiguredActions, type ConfiguredAction } from '../../actions';
import { TranslateLanguages, aiSettingsFor } from '../../actions/catalog';
import { playCompletionChime } from '../../actions/chime';
import { providerDisplayName } from '../../actions/providers';
import { ZERO_USAGE, capApplies, capReached, fetchUsage, usedTokens } from '../../actions/tokenCap';
import { LargeTextNotice, isLargeText } from '../../history/LargeText';
import { PaletteDisplaySwitch } from '../../components/PaletteDisplaySwitch';
import { errorText, invokeCommand } from '../../core/bridge';
import type { ClipboardSince } from '../../core/commands';
import { useCoreEvent } from '../../core/useCoreEvent';
import { isSensitive, isSensitiveInSlices } from '../../core/sensitive';
import { statusMessage, statusText, type StatusLine } from '../../i18n/statusLine';
import type { ActionId } from '../../settings/builtinActions';
import { useEffectiveSettings } from '../../settings/hostedService';
import { storePaletteActionDisplay, type AppSettings, type InlineActionIcon, type PaletteActionDisplay } from '../../settings/settings';
import { useInputSensitive } from '../main/useInputSensitive';
import { IconGlyph } from './IconGlyph';
import {
  CLIPBOARD_POLL_MS,
  PALETTE_IDLE_MS,
  loadFavorites,
  orderedActions,
  paletteWindowSize,
  storeFavorites,
  withFavorite,
} from './inlineModel';

interface Run {
  id: ActionId;
  /** The target language picked for this run, if any. */
  language?: string;
  status: 'working' | 'done' | 'error';
  text: StatusLine;
}

export interface InlinePaletteProps {
  selection: string;
  /** Settles once the selection was put on the clipboard (true) or could not be (false). */
  selectionWritten?: Promise<boolean> | null;
  icon: InlineActionIcon;
  settings: AppSettings;
  /** Hides the overlay window. */
  hide: () => void;
  /** The core hid the window itself; only the view goes hidden. */
  gone: () => void;
}

const IDLE_EVENTS = ['pointermove', 'pointerdown', 'keydown', 'input'] as const;

/** Copies through the core, else through the page's own clipboard. */
async function writeClipboard(text: string): Promise<void> {
  try {
    await invokeCommand('write_clipboard', { text });
  } catch {
    await navigator.clipboard?.writeText(text).catch(() => {});
  }
}

/** The text palette: the captured text, the text actions and a run's result. */
export function InlinePalette({ selection, selectionWritten, icon, settings: initialSettings, hide, gone }: InlinePaletteProps) {
  const { t, i18n } = useTranslation();
  const [storedSettings, setSettings] = useState(initialSettings);
  const settings = useEffectiveSettings(storedSettings);
  const [favorites, setFavorites] = useState(loadFavorites);
  const [text, setText] = useState(selection);
  const [pane, setPane] = useState<'palette' | 'result'>('palette');
  const [run, setRun] = useState<Run | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const userEdited = useRef(false);
  // The clipboard text last seen; null until the first read sets the baseline.
  const lastClipboard = useRef<string | null>(selection === '' ? '' : null);
  // The core's marker of the clipboard read last: an unchanged clipboard is not sent again.
  const clipboardMarker = useRef(0);
  const runToken = useRef(0);
  const alive = useRef(true);
  const { actionById } = useConfiguredActions(settings.actions);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const large = isLargeText(text);
  const blank = useMemo(() => text.trim() === '', [text]);
  const sensitive = useInputSensitive(blank ? '' : text);
  const working = run?.status === 'working';
  const display = settings.paletteActionDisplay;
  const compact = settings.compactMiniPalette;
  const size = paletteWindowSize({
    pane,
    pickerOpen,
    textBlank: blank,
    sensitive,
    compact,
    expanded,
    iconsOnly: display === 'icon',
  });

  // Asked again only when the size changes, not on every keystroke.
  useEffect(() => {
    invokeCommand('inline_resize', size).catch(() => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [size.width, size.height]);

  // The clipboard poll: a new copy replaces the text unless the user has typed in it.
  useEffect(() => {
    const poll = () => {
      const read = invokeCommand('read_clipboard_snapshot', { since: clipboardMarker.current }) as Promise<unknown>;
      (read as Promise<ClipboardSince | null>).then(
        (snapshot) => {
          if (!alive.current || (snapshot && 'unchanged' in snapshot)) return;
          clipboardMarker.current = snapshot?.marker ?? 0;
          const clip = typeof snapshot?.text === 'string' ? snapshot.text : '';
          if (lastClipboard.current !== null && clip !== lastClipboard.current && !userEdited.current) setText(clip);
          lastClipboard.current = clip;
        },
        () => {},
      );
    };
    if (selectionWritten) {
      // The selection on the clipboard is no new copy; a failed write leaves the baseline to a read.
      void selectionWritten.then((written) => {
        if (!alive.current || lastClipboard.current !== null) return;
        if (written) lastClipboard.current = selection;
        else poll();
      });
    } else if (lastClipboard.current === null) {
      poll();
    }
    const timer = window.setInterval(poll, CLIPBOARD_POLL_MS);
    return () => window.clearInterval(timer);
    // One palette per selection (the overlay keys it by its session): these props never change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The idle timer runs while no run is working.
  const restartIdle = useRef<() => void>(() => {});
  useEffect(() => {
    if (working) return;
    let timer = 0;
    const restart = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(hide, PALETTE_IDLE_MS);
    };
    restartIdle.current = restart;
    restart();
    for (const name of IDLE_EVENTS) document.addEventListener(name, restart, true);
    return () => {
      window.clearTimeout(timer);
      restartIdle.current = () => {};
      for (const name of IDLE_EVENTS) document.removeEventListener(name, restart, true);
    };
  }, [working, hide]);
  useCoreEvent('inline-overlay-raised', () => restartIdle.current());

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      if (pickerOpen) setPickerOpen(false);
      else hide();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [pickerOpen, hide]);

  const runAction = useCallback(
    async (id: ActionId, language?: string) => {
      const action = actionById.get(id);
      if (!action) return;
      const token = ++runToken.current;
      const current = () => alive.current && token === runToken.current;
      const fail = (message: StatusLine) => {
        setPane('result');
        setRun({ id, language, status: 'error', text: message });
      };
      if (text.trim() === '') return fail(statusMessage('overlay.inline.emptyResultError'));
      // A long text is scanned a slice per task, so the page keeps answering meanwhile.
      const secret = isLargeText(text) ? await isSensitiveInSlices(text, () => !current()) : isSensitive(text);
      if (!current()) return;
      if (secret) return fail(statusMessage('overlay.inline.sensitiveResultError'));
      if (capApplies(settings.provider, settings.dailyTokenCap)) {
        const usage = (await fetchUsage()) ?? ZERO_USAGE;
        if (!current()) return;
        if (capReached(settings.provider, settings.dailyTokenCap, usage)) {
          const nf = new Intl.NumberFormat(i18n.language);
          return fail(
            statusMessage('status.dailyCapReached', {
              used: nf.format(usedTokens(usage)),
              cap: nf.format(settings.dailyTokenCap),
            }),
          );
        }
      }
      setPane('result');
      setRun({ id, language, status: 'working', text: '' });
      try {
        const answer = await invokeCommand('run_ai_action', {
          action: id,
          input: text,
          settings: aiSettingsFor(settings, language),
          instruction: action.instructions,
          actionLabel: action.label,
        });
        if (!current()) return;
        setFavorites((list) => {
          const next = withFavorite(list, id);
          storeFavorites(next);
          return next;
        });
        if (settings.playCompletionSounds) playCompletionChime();
        setRun({ id, language, status: 'done', text: typeof answer === 'string' ? answer : '' });
      } catch (reason) {
        if (current()) setRun({ id, language, status: 'error', text: errorText(reason) });
      }
    },
    [actionById, text, settings, i18n.language],
  );

  const backToList = () => {
    runToken.current++;
    setRun(null);
    setPane('palette');
  };

  const chooseDisplay = (value: PaletteActionDisplay) => {
    setSettings((s) => ({ ...s, paletteActionDisplay: value }));
    storePaletteActionDisplay(value);
  };

  const resultText = run && run.status !== 'working' ? statusText(run.text, t) : '';
  const finished = pane === 'result' && run?.status === 'done';

  const copy = async () => {
    await writeClipboard(resultText);
    hide();
  };
  const copyAndPaste = async () => {
    try {
      await invokeCommand('inline_paste_back', { text: resultText });
      gone();
    } catch {
      await writeClipboard(resultText);
      hide();
    }
  };
  const openInMain = async () => {
    try {
      await invokeCommand('open_main_with_selection', { text: finished ? resultText : text });
      gone();
    } catch {
      hide();
    }
  };

  const startDrag = (e: MouseEvent) => {
    if (e.button !== 0 || (e.target as Element).closest('button')) return;
    invokeCommand('plugin:window|start_dragging').catch(() => {});
  };

  const chip = (action: ConfiguredAction, highlighted = false) => {
    const Glyph = action.icon;
    const body = (
      <button
        type="button"
        className="inlineChipBody"
        aria-label={action.label}
        data-tip={`${action.label} — ${action.hint}`}
        onClick={() => void runAction(action.id)}
      >
        <Glyph size={16} aria-hidden />
        <span>{action.label}</span>
      </button>
    );
    return (
      <div key={action.id} className={`inlineChip${highlighted ? ' highlighted' : ''}`} data-action={action.id}>
        {body}
        {action.id === 'translate' && (
          <button
            type="button"
            className="inlineChipCaret"
            aria-label={t('overlay.inline.chooseLangAriaLabel')}
            data-tip={t('overlay.inline.chooseLangAriaLabel')}
            onClick={() => setPickerOpen(true)}
          >
            <ChevronDown size={14} aria-hidden />
          </button>
        )}
      </div>
    );
  };

  const actionsFor = (ids: readonly ActionId[]) =>
    ids.map((id) => actionById.get(id)).filter((a): a is ConfiguredAction => a !== undefined);

  const count = text.length;
  const actionArea = () => {
    if (pickerOpen) {
      return (
        <div className="inlinePicker">
          <div className="inlinePickerHead">
            <button
              type="button"
              className="inlineHeaderButton"
              aria-label={t('overlay.inline.translateBackAriaLabel')}
              data-tip={t('overlay.inline.translateBackTip')}
              onClick={() => setPickerOpen(false)}
            >
              <ArrowLeft size={14} aria-hidden />
            </button>
            <h2>{t('overlay.inline.translateToHeader')}</h2>
          </div>
          <ul className="inlinePickerList">
            {TranslateLanguages.map((language) => {
              const configured = language === settings.translateTo;
              return (
                <li key={language}>
                  <button
                    type="button"
                    className={configured ? 'configured' : undefined}
                    onClick={() => {
                      setPickerOpen(false);
                      void runAction('translate', language);
                    }}
                  >
                    {configured ? <strong>{language}</strong> : language}
                    {configured && ` (${t('overlay.inline.translateDefaultBadge')})`}
                  </button>
                </li>
              );
            })}
          </ul>
        </div>
      );
    }
    if (compact && !expanded) {
      return (
        <>
          <div className="inlineFavorites">{actionsFor(favorites).map((a, i) => chip(a, i === 0))}</div>
          <button type="button" className="inlineMoreButton" onClick={() => setExpanded(true)}>
            {t('overlay.inline.showAllActions')}
          </button>
        </>
      );
    }
    return (
      <>
        <div className="inlineActions">{actionsFor(orderedActions(favorites)).map((a) => chip(a))}</div>
        {compact && (
          <button type="button" className="inlineMoreButton" onClick={() => setExpanded(false)}>
            {t('overlay.inline.showLess')}
          </button>
        )}
      </>
    );
  };

  const runLabel = run ? (actionById.get(run.id)?.label ?? run.id) : '';
  const statusWord =
    run?.status === 'working'
      ? t('overlay.inline.statusWorking')
      : run?.status === 'done'
        ? t('overlay.inline.statusReady')
        : t('overlay.inline.statusError');

  return (
    <div className="inlinePalette" role="dialog" aria-label={t('overlay.inline.dialogAriaLabel')}>
      <div className="inlineHeader" onMouseDown={startDrag}>
        {pane === 'result' ? (
          <button
            type="button"
            className="inlineHeaderButton"
            aria-label={t('overlay.inline.backToPaletteAriaLabel')}
            data-tip={t('overlay.inline.backToPaletteTip')}
            onClick={backToList}
          >
            <ArrowLeft size={14} aria-hidden />
          </button>
        ) : (
          <span className="inlineHeaderGlyph">
            <IconGlyph icon={icon} />
          </span>
        )}
        <span className="inlineTitle">Text</span>
        <span className="inlineProviderChip">{providerDisplayName(settings.provider)}</span>
        <span className="inlineHeaderSpacer" />
        {pane === 'palette' && (
          <PaletteDisplaySwitch display={display} onChoose={chooseDisplay} />
        )}
        <button
          type="button"
          className="inlineHeaderButton"
          aria-label={t('overlay.inline.openInParvelinAriaLabel')}
          data-tip={t('overlay.inline.openInParvelinTip')}
          onClick={() => void openInMain()}
        >
          <SquareArrowOutUpRight size={14} aria-hidden />
        </button>
        <button
          type="button"
          className="inlineHeaderButton"
          aria-label={t('overlay.inline.closeAriaLabel')}
          data-tip={t('overlay.inline.closeTip')}
          onClick={hide}
        >
          <X size={14} aria-hidden />
        </button>
      </div>
      {pane === 'palette' && sensitive && <p className="inlineSensitive">{t('overlay.inline.sensitiveState')}</p>}
      {pane === 'palette' && !sensitive && (
        <>
          <section className="inlineCaptured" aria-label={t('overlay.inline.capturedSelectionAriaLabel')}>
            <div className="inlineCapturedHead">
              <span>{t('overlay.inline.actingOnLabel')}</span>
              <span className="inlineCount">
                ({new Intl.NumberFormat(i18n.language).format(count)} {t('overlay.inline.character', { count })})
              </span>
              <button
                type="button"
                className="inlineClear"
                aria-label={t('overlay.inline.clearText')}
                data-tip={t('overlay.inline.clearText')}
                onClick={() => {
                  userEdited.current = false;
                  setText('');
                }}
              >
                {t('overlay.inline.clear')}
              </button>
            </div>
            {large ? (
              <LargeTextNotice className="inlineText" text={text} kind="input" />
            ) : (
              <textarea
                className="inlineText"
                dir="auto"
                aria-label="Editable captured text"
                placeholder="Copy text (Ctrl+C), or type here"
                value={text}
                onChange={(e) => {
                  userEdited.current = true;
                  setText(e.target.value);
                }}
              />
            )}
          </section>
          {actionArea()}
        </>
      )}
      {pane === 'result' && run && (
        <div className="inlineResult">
          <div className="inlineResultHead">
            <span className="inlineResultLabel">{runLabel}</span>
            <span className={`inlineStatus ${run.status}`}>{statusWord}</span>
          </div>
          {working ? (
            <p className="inlineWorking">{t('overlay.inline.statusWorking')}</p>
          ) : isLargeText(resultText) ? (
            <LargeTextNotice className="inlineResultText" text={resultText} kind="result" />
          ) : (
            <textarea
              className="inlineResultText"
              dir="auto"
              readOnly
              aria-label={t('overlay.inline.resultTextareaAriaLabel', { label: runLabel })}
              value={resultText}
            />
          )}
          <div className="inlineResultButtons">
            {run.status === 'error' && (
              <button type="button" onClick={() => void runAction(run.id, run.language)}>
                {t('overlay.inline.retryButton')}
              </button>
            )}
            <button type="button" onClick={hide}>
              {t('overlay.inline.closeButton')}
            </button>
            {run.status === 'done' && (
              <>
                <button type="button" onClick={() => void copy()}>
                  {t('overlay.inline.copyButton')}
                </button>
                <button
                  type="button"
                  className="primary"
                  data-tip={t('overlay.inline.copyAndPasteTip')}
                  onClick={() => void copyAndPaste()}
                >
                  {t('overlay.inline.copyAndPasteButton')}
                </button>
              </>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
