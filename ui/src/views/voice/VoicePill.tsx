// The voice pill: records a note of at most a minute, plays it back, transcribes it, stores the
// transcript in the history, rewrites or translates it and copies it. Expanded or collapsed.
import {
  ArrowLeft,
  Check,
  ChevronDown,
  Copy,
  Languages,
  LoaderCircle,
  Mic,
  Pause,
  Play,
  Plus,
  RotateCcw,
  Square,
  WandSparkles,
  X,
} from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { aiSettingsFor, TranslateLanguages } from '../../actions/catalog';
import { providerDisplayName } from '../../actions/providers';
import { capApplies, fetchUsage, usedTokens } from '../../actions/tokenCap';
import { BrandMark } from '../../components/BrandMark';
import { LargeTextNotice, isLargeText } from '../../history/LargeText';
import { errorText, invokeCommand } from '../../core/bridge';
import { isSensitive } from '../../core/sensitive';
import { useCoreEvent } from '../../core/useCoreEvent';
import { useEffectiveSettings, useHostedServiceOffered } from '../../settings/hostedService';
import { loadSettings, storePaletteActionDisplay, type AppSettings, type PaletteActionDisplay } from '../../settings/settings';
import {
  clockText,
  LEVEL_BARS,
  pillWindowHeight,
  pillWindowWidth,
  progressPercent,
  RECORDING_LIMIT_SECS,
  VOICE_PROVIDERS,
  voiceNoteReducer,
} from './voiceNote';

const COPIED_MS = 1500;
const POLL_MS = 1000;
/** Pixels the pointer moves with the button held before a press in a drag region becomes a drag. */
const DRAG_SLOP = 4;
const DEFAULT_MIME = 'audio/wav';

type FollowUp = 'rewrite' | 'translate';
/** The built-in action whose texts each follow-up borrows. */
const FOLLOW_UP_ACTION = { rewrite: 'fix_grammar', translate: 'translate' } as const;
type FollowUpActionId = (typeof FOLLOW_UP_ACTION)[FollowUp];

interface Recording {
  base64: string;
  mime: string;
  durationSecs: number;
}

const ignore = () => {};
const cancelRecording = () => void invokeCommand('voice_cancel_recording').catch(ignore);

/**
 * Moves the window when the primary button, pressed in a `data-drag-region` element (not on a
 * button inside it), moves past DRAG_SLOP; a press without a move stays a click.
 */
function useDragRegions(): void {
  useEffect(() => {
    let press: { x: number; y: number } | null = null;
    const onDown = (e: MouseEvent) => {
      const hit = e.target instanceof Element ? e.target.closest('button, [data-drag-region]') : null;
      press = e.button === 0 && hit?.hasAttribute('data-drag-region') ? { x: e.screenX, y: e.screenY } : null;
    };
    const onMove = (e: MouseEvent) => {
      if (!press || (e.buttons & 1) === 0) {
        press = null;
        return;
      }
      if (Math.max(Math.abs(e.screenX - press.x), Math.abs(e.screenY - press.y)) < DRAG_SLOP) return;
      press = null;
      void invokeCommand('plugin:window|start_dragging').catch(ignore);
    };
    const onUp = () => {
      press = null;
    };
    window.addEventListener('mousedown', onDown);
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
  }, []);
}

function clipUrl(recording: Recording): string {
  const bytes = Uint8Array.from(atob(recording.base64), (c) => c.charCodeAt(0));
  return URL.createObjectURL(new Blob([bytes], { type: recording.mime }));
}

export function VoicePill() {
  const { t, i18n } = useTranslation();
  const [storedSettings, setSettings] = useState<AppSettings>(() => loadSettings());
  const settings = useEffectiveSettings(storedSettings);
  const hostedOffered = useHostedServiceOffered() !== false;
  const [state, dispatch] = useReducer(voiceNoteReducer, 'idle');
  const [collapsed, setCollapsed] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const [recording, setRecording] = useState<Recording | null>(null);
  const [transcript, setTranscript] = useState('');
  const [shown, setShown] = useState('');
  const [lastAction, setLastAction] = useState<FollowUpActionId | null>(null);
  const [translateTarget, setTranslateTarget] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [actionError, setActionError] = useState('');
  const [running, setRunning] = useState(false);
  const [copied, setCopied] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);

  // Answers carry the generation they were asked in; a reset makes them stale.
  const generation = useRef(0);
  const ticker = useRef<number | null>(null);
  const player = useRef<{ audio: HTMLAudioElement; url: string } | null>(null);
  const pill = useRef<HTMLDivElement | null>(null);
  const stateRef = useRef(state);
  stateRef.current = state;
  const collapsedRef = useRef(collapsed);
  collapsedRef.current = collapsed;
  useDragRegions();

  const stopTicker = useCallback(() => {
    if (ticker.current !== null) window.clearInterval(ticker.current);
    ticker.current = null;
  }, []);
  const startTicker = useCallback(() => {
    stopTicker();
    ticker.current = window.setInterval(() => setElapsed((s) => s + 1), 1000);
  }, [stopTicker]);

  const stopPlayback = useCallback(() => {
    const p = player.current;
    if (!p) return;
    p.audio.pause();
    p.audio.currentTime = 0;
    setPlaying(false);
  }, []);
  const dropPlayer = useCallback(() => {
    const p = player.current;
    player.current = null;
    if (p) {
      p.audio.pause();
      URL.revokeObjectURL(p.url);
    }
    setPlaying(false);
  }, []);

  const reset = useCallback(() => {
    generation.current += 1;
    stopTicker();
    dropPlayer();
    setRecording(null);
    setElapsed(0);
    setTranscript('');
    setShown('');
    setLastAction(null);
    setTranslateTarget(null);
    setError('');
    setActionError('');
    setCopied(false);
    setRunning(false);
    setPickerOpen(false);
  }, [stopTicker, dropPlayer]);

  const resetTo = useCallback(
    (event: 'RESET' | 'NEW') => {
      reset();
      dispatch(event);
    },
    [reset],
  );

  useEffect(
    () => () => {
      stopTicker();
      dropPlayer();
    },
    [stopTicker, dropPlayer],
  );

  const record = async () => {
    if (stateRef.current !== 'idle') return;
    setError('');
    setTranscript('');
    setElapsed(0);
    try {
      await invokeCommand('voice_start_recording');
    } catch (reason) {
      setError(errorText(reason));
      return;
    }
    dispatch('RECORD');
    startTicker();
  };

  const pause = () => {
    stopTicker();
    void invokeCommand('voice_pause_recording').catch(ignore);
    dispatch('PAUSE');
  };
  const resume = () => {
    void invokeCommand('voice_resume_recording').catch(ignore);
    dispatch('RESUME');
    startTicker();
  };

  const stop = useCallback(async () => {
    if (stateRef.current !== 'recording' && stateRef.current !== 'paused') return;
    stopTicker();
    stateRef.current = 'review';
    dispatch('STOP');
    const asked = generation.current;
    try {
      const answer = await invokeCommand('voice_stop_recording');
      if (asked !== generation.current) return;
      setRecording({ base64: answer.audioBase64, mime: answer.mime || DEFAULT_MIME, durationSecs: answer.durationSecs });
    } catch (reason) {
      if (asked === generation.current) setError(errorText(reason));
    }
  }, [stopTicker]);

  // The limit holds for paused recordings too.
  useEffect(() => {
    if (elapsed >= RECORDING_LIMIT_SECS && (state === 'recording' || state === 'paused')) void stop();
  }, [elapsed, state, stop]);

  // A recording cancelled elsewhere (the voice shortcut hides the pill) ends the note here.
  useEffect(() => {
    if (state !== 'recording') return;
    const asked = generation.current;
    const poll = window.setInterval(() => {
      invokeCommand('voice_recording_active').then((active) => {
        if (active === false && asked === generation.current && stateRef.current === 'recording') resetTo('RESET');
      }, ignore);
    }, POLL_MS);
    return () => window.clearInterval(poll);
  }, [state, resetTo]);

  const togglePlay = () => {
    if (!recording) return;
    if (!player.current) {
      const url = clipUrl(recording);
      const audio = new Audio(url);
      audio.onended = () => setPlaying(false);
      player.current = { audio, url };
    }
    const { audio } = player.current;
    if (playing) {
      audio.pause();
      setPlaying(false);
    } else {
      setPlaying(true);
      audio.play().catch(() => setPlaying(false));
    }
  };

  const transcribe = async () => {
    if (stateRef.current !== 'review' || !recording) return;
    stopPlayback();
    dispatch('TRANSCRIBE');
    setError('');
    const asked = generation.current;
    let text: string;
    try {
      text = await invokeCommand('run_audio_transcription', {
        audioBase64: recording.base64,
        mimeType: recording.mime,
        settings: aiSettingsFor(settings),
        language: null,
      });
    } catch (reason) {
      if (asked !== generation.current) return;
      setError(errorText(reason));
      dispatch('FAIL');
      return;
    }
    if (asked !== generation.current) return;
    setTranscript(text);
    setShown(text);
    setLastAction(null);
    setActionError('');
    setTranslateTarget(null);
    dispatch('DONE');
    // With history off the user keeps nothing, voice notes included; the history takes no text
    // over its size limit.
    if (!settings.historyEnabled || isLargeText(text)) return;
    void invokeCommand('save_history', {
      text,
      sensitive: isSensitive(text),
      ignoredApps: settings.ignoredApps,
      maxItems: settings.maxHistoryItems,
      source: 'voice',
    }).catch(ignore);
  };

  const runFollowUp = async (kind: FollowUp, picked?: string) => {
    if (stateRef.current !== 'result' || running) return;
    stopPlayback();
    setPickerOpen(false);
    const asked = generation.current;
    if (capApplies(settings.provider, settings.dailyTokenCap)) {
      const usage = await fetchUsage();
      const used = usage ? usedTokens(usage) : 0;
      if (asked !== generation.current) return;
      if (used >= settings.dailyTokenCap) {
        const grouped = new Intl.NumberFormat(i18n.language);
        setActionError(t('status.dailyCapReached', { used: grouped.format(used), cap: grouped.format(settings.dailyTokenCap) }));
        return;
      }
    }
    const id = FOLLOW_UP_ACTION[kind];
    setRunning(true);
    setActionError('');
    setCopied(false);
    try {
      const answer = await invokeCommand('run_ai_action', {
        action: kind,
        input: shown,
        settings: aiSettingsFor(settings, picked),
        instruction: t(`actions.${id}.instructions`),
        actionLabel: t(`actions.${id}.label`),
      });
      if (asked !== generation.current) return;
      setShown(answer);
      setLastAction(id);
      setTranslateTarget(kind === 'translate' ? (picked ?? settings.translateTo) : null);
    } catch (reason) {
      if (asked === generation.current) setActionError(errorText(reason));
    } finally {
      if (asked === generation.current) setRunning(false);
    }
  };

  const backToTranscript = () => {
    stopPlayback();
    setShown(transcript);
    setLastAction(null);
    setActionError('');
    setCopied(false);
    setTranslateTarget(null);
  };

  const copy = async () => {
    stopPlayback();
    try {
      await invokeCommand('write_clipboard', { text: shown });
      setCopied(true);
    } catch {
      // Nothing to show: the button keeps its label.
    }
  };
  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), COPIED_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);

  const newNote = () => {
    cancelRecording();
    resetTo('NEW');
  };
  const minimise = useCallback(() => {
    cancelRecording();
    resetTo('RESET');
    setCollapsed(true);
  }, [resetTo]);
  const hide = useCallback(() => {
    cancelRecording();
    void invokeCommand('plugin:window|hide', {}).catch(ignore);
    resetTo('RESET');
    setCollapsed(false);
  }, [resetTo]);
  const expand = () => {
    resetTo('RESET');
    setCollapsed(false);
  };

  const setDisplay = (value: PaletteActionDisplay) => {
    setSettings((s) => ({ ...s, paletteActionDisplay: value }));
    storePaletteActionDisplay(value);
  };

  useCoreEvent('voice-summon', () => {
    setSettings(loadSettings());
    cancelRecording();
    resetTo('RESET');
    setCollapsed(false);
  });
  useCoreEvent('voice-expand', () => {
    if (!collapsedRef.current) return;
    resetTo('RESET');
    setCollapsed(false);
  });

  // Escape: the picker first, then minimise, then hide.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      if (pickerOpen) setPickerOpen(false);
      else if (collapsedRef.current) hide();
      else minimise();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [pickerOpen, hide, minimise]);

  // The window follows the pill: after each layout change, again at the next frame, and whenever
  // the pill itself changes size.
  const reportSize = useCallback(() => {
    const el = pill.current;
    if (!el) return;
    let natural = 0;
    if (collapsedRef.current) {
      const before = el.style.width;
      el.style.width = 'max-content';
      natural = el.getBoundingClientRect().width;
      el.style.width = before;
    }
    const width = pillWindowWidth(collapsedRef.current, natural);
    const height = pillWindowHeight(el.scrollHeight);
    void invokeCommand('voice_set_size', { width, height }).catch(ignore);
  }, []);
  const display = settings.paletteActionDisplay;
  useLayoutEffect(() => {
    reportSize();
    const frame = window.requestAnimationFrame(reportSize);
    return () => window.cancelAnimationFrame(frame);
  }, [collapsed, state, display, shown, pickerOpen, reportSize]);
  useEffect(() => {
    const el = pill.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => reportSize());
    observer.observe(el);
    return () => observer.disconnect();
  }, [collapsed, reportSize]);

  const closeLabel = t('overlay.imagePalette.closeAriaLabel');

  if (collapsed) {
    return (
      <div className="voice-pill" data-view="voice">
        <div className="voicePill collapsed" ref={pill}>
          <button type="button" className="voicePillCollapsedMain" data-drag-region onClick={expand}>
            <span className="voiceMicDisc" aria-hidden>
              <Mic size={14} />
            </span>
            {t('voice.recordButton')}
          </button>
          <button type="button" className="voicePillClose" aria-label={closeLabel} onClick={hide}>
            <X size={12} aria-hidden />
          </button>
        </div>
      </div>
    );
  }

  const voiceReady = VOICE_PROVIDERS.has(settings.provider);
  const iconsOnly = display === 'icon';
  const heading =
    lastAction === null
      ? t('voice.transcriptReady')
      : lastAction === 'translate' && translateTarget
        ? `${t('actions.translate.label')} · ${translateTarget}`
        : t(`actions.${lastAction}.label`);

  let body: ReactNode;
  if (state === 'idle') {
    body = voiceReady ? (
      <div className="voiceIdle">
        <button type="button" className="voiceRecordButton" aria-label={t('voice.recordButton')} onClick={() => void record()}>
          <Mic size={22} aria-hidden />
        </button>
        <span className="voiceCaption">{t('voice.tapToRecord')}</span>
        {error ? (
          <p className="voiceError" role="alert">
            {error}
          </p>
        ) : null}
      </div>
    ) : (
      <p className="voiceNeedsProvider">{t(hostedOffered ? 'voice.needsProvider' : 'voice.needsOpenAi')}</p>
    );
  } else if (state === 'recording' || state === 'paused') {
    const isPaused = state === 'paused';
    body = (
      <div className="voiceRecording">
        <div className="voiceRecordingLine">
          <span className={isPaused ? 'voiceDot' : 'voiceDot live'} aria-hidden />
          <span>{isPaused ? t('voice.paused') : t('voice.recording')}</span>
          <span className="voiceClock" data-testid="voice-elapsed">
            {clockText(elapsed)}
          </span>
        </div>
        <div className={isPaused ? 'voiceLevels paused' : 'voiceLevels'} aria-hidden>
          {Array.from({ length: LEVEL_BARS }, (_, i) => (
            <span key={i} style={{ animationDelay: `${(i * 0.06).toFixed(2)}s` }} />
          ))}
        </div>
        <div
          className="voiceProgress"
          role="progressbar"
          aria-label={t('voice.progressAriaLabel')}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(progressPercent(elapsed))}
        >
          <span style={{ width: `${progressPercent(elapsed)}%` }} />
        </div>
        <div className="voiceButtons">
          {isPaused ? (
            <button type="button" className="voiceButton" onClick={resume}>
              <Play size={14} aria-hidden />
              {t('voice.resume')}
            </button>
          ) : (
            <button type="button" className="voiceButton" onClick={pause}>
              <Pause size={14} aria-hidden />
              {t('voice.pause')}
            </button>
          )}
          <button type="button" className="voiceButton primary" onClick={() => void stop()}>
            <Square size={14} aria-hidden />
            {t('voice.stop')}
          </button>
        </div>
      </div>
    );
  } else if (state === 'review') {
    body = (
      <div className="voiceReview">
        <div className="voiceReviewLine">
          <button
            type="button"
            className="voicePlayButton"
            aria-label={playing ? t('voice.pausePlayback') : t('voice.playClip')}
            disabled={!recording}
            onClick={togglePlay}
          >
            {playing ? <Pause size={16} aria-hidden /> : <Play size={16} aria-hidden />}
          </button>
          <span className="voiceClock" data-testid="voice-duration">
            {clockText(recording?.durationSecs ?? 0)}
          </span>
        </div>
        {error ? (
          <p className="voiceError" role="alert">
            {error}
          </p>
        ) : null}
        <div className="voiceButtons">
          <button type="button" className="voiceButton" onClick={newNote}>
            <RotateCcw size={14} aria-hidden />
            {t('voice.reRecord')}
          </button>
          <button type="button" className="voiceButton primary" disabled={!recording} onClick={() => void transcribe()}>
            {t('voice.transcribe')}
          </button>
        </div>
      </div>
    );
  } else if (state === 'transcribing') {
    body = (
      <div className="voiceTranscribing">
        <LoaderCircle className="spin" size={18} aria-hidden />
        <span>{t('voice.transcribing')}</span>
      </div>
    );
  } else {
    body = (
      <div className="voiceResult">
        <div className="voiceResultHeading">
          <Check size={14} aria-hidden />
          <span data-testid="voice-heading">{heading}</span>
          {running ? <LoaderCircle className="spin" size={14} aria-hidden /> : null}
        </div>
        {isLargeText(shown) ? (
          <LargeTextNotice className="voiceResultText" text={shown} kind="result" />
        ) : (
          <div className="voiceResultText" data-testid="voice-text" dir="auto">
            {shown}
          </div>
        )}
        {actionError ? (
          <p className="voiceError" role="alert">
            {actionError}
          </p>
        ) : null}
        {pickerOpen ? (
          <div className="voicePicker">
            <div className="voicePickerHeader">
              <button
                type="button"
                className="iconButton small"
                aria-label={t('overlay.inline.translateBackAriaLabel')}
                data-tip={t('overlay.inline.translateBackTip')}
                onClick={() => setPickerOpen(false)}
              >
                <ArrowLeft size={14} aria-hidden />
              </button>
              <span>{t('overlay.inline.translateToHeader')}</span>
            </div>
            <ul className="voicePickerList">
              {TranslateLanguages.map((language) => {
                const current = language === settings.translateTo;
                return (
                  <li key={language}>
                    <button
                      type="button"
                      className={current ? 'voicePickerItem current' : 'voicePickerItem'}
                      onClick={() => void runFollowUp('translate', language)}
                    >
                      {current ? <strong>{language}</strong> : language}
                      {current ? <span className="voiceBadge">{t('overlay.inline.translateDefaultBadge')}</span> : null}
                    </button>
                  </li>
                );
              })}
            </ul>
          </div>
        ) : (
          <div className="voiceButtons wrap">
            <button type="button" className="voiceButton primary" disabled={running} onClick={() => void copy()}>
              <Copy size={14} aria-hidden />
              {copied ? t('status.copied') : t('panel.copy')}
            </button>
            <FollowUpButton
              label={t('actions.fix_grammar.label')}
              icon={<WandSparkles size={14} aria-hidden />}
              iconsOnly={iconsOnly}
              disabled={running}
              onClick={() => void runFollowUp('rewrite')}
            />
            <span className="voiceSplit">
              <FollowUpButton
                label={t('actions.translate.label')}
                icon={<Languages size={14} aria-hidden />}
                iconsOnly={iconsOnly}
                disabled={running}
                onClick={() => void runFollowUp('translate')}
              />
              <button
                type="button"
                className="voiceButton caret"
                aria-label={t('overlay.inline.chooseLangAriaLabel')}
                disabled={running}
                onClick={() => setPickerOpen(true)}
              >
                <ChevronDown size={14} aria-hidden />
              </button>
            </span>
            {lastAction !== null ? (
              <button type="button" className="voiceButton" disabled={running} onClick={backToTranscript}>
                <ArrowLeft size={14} aria-hidden />
                {t('voice.backToTranscript')}
              </button>
            ) : null}
            <button type="button" className="voiceButton" disabled={running} onClick={newNote}>
              <Plus size={14} aria-hidden />
              {t('voice.newNote')}
            </button>
          </div>
        )}
      </div>
    );
  }

  return (
    <div className="voice-pill" data-view="voice">
      <div className="voicePill" ref={pill}>
        <header className="voicePillHeader" data-drag-region>
          <BrandMark size={18} />
          <span className="voicePillTitle">{t('voice.title')}</span>
          {state === 'result' ? (
            <span className="voiceDisplaySwitch" role="group" aria-label={t('actionDisplay.groupAriaLabel')}>
              {(['label', 'icon'] as const).map((value) => (
                <button
                  key={value}
                  type="button"
                  aria-pressed={display === value}
                  onClick={() => setDisplay(value)}
                >
                  {value === 'label' ? t('actionDisplay.paletteLabels') : t('actionDisplay.paletteIconsOnly')}
                </button>
              ))}
            </span>
          ) : null}
          <span className="voiceProvider">{providerDisplayName(settings.provider)}</span>
          <button type="button" className="voicePillClose" aria-label={closeLabel} onClick={minimise}>
            <X size={14} aria-hidden />
          </button>
        </header>
        <div className="voicePillBody">{body}</div>
        <footer className="voicePillFooter">
          <button type="button" className="voiceLink" onClick={minimise}>
            {t('voice.minimize')}
          </button>
        </footer>
      </div>
    </div>
  );
}

function FollowUpButton(props: { label: string; icon: ReactNode; iconsOnly: boolean; disabled: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      className="voiceButton"
      aria-label={props.iconsOnly ? props.label : undefined}
      data-tip={props.iconsOnly ? props.label : undefined}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.icon}
      {props.iconsOnly ? null : props.label}
    </button>
  );
}
