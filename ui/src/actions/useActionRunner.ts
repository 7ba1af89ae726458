// The action runner of the main window: guards, the core call, chime, saves, usage and status.
import { useCallback, useMemo, useRef, useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, invokeCommand } from '../core/bridge';
import { isSensitive } from '../core/sensitive';
import { statusMessage, type SetStatus } from '../i18n/statusLine';
import { actionKind } from '../settings/builtinActions';
import type { AppSettings } from '../settings/settings';
import { aiSettingsFor, type ConfiguredAction } from './catalog';
import { playCompletionChime } from './chime';
import { copyAndPasteResultText, copyResultText } from './resultClipboard';
import { capApplies, capReached, fetchUsage, headsUpPercent, usedTokens, ZERO_USAGE, type AiUsage } from './tokenCap';

export type RunPhase = 'idle' | 'running' | 'done' | 'error';

export interface ActionRunnerOptions {
  settings: AppSettings;
  /** The input box text, sent untrimmed. */
  input: string;
  actionById: ReadonlyMap<string, ConfiguredAction>;
  /** The history pipeline's save (its own rules apply); rejects with the failure text. */
  saveHistory: (text: string, source?: string) => Promise<unknown>;
  /** Sets the main window's status line. */
  setStatus: SetStatus;
  /** Whether the clipboard holds a picture (image actions are refused without one). */
  hasClipboardImage?: boolean;
  setImageThumbnail?: (dataUrl: string | null) => void;
  /** Tells the clipboard poll that the program itself is about to write this text. */
  markOwnClipboardText?: (text: string) => void;
  /** Reloads the hosted account's status after a run on "managed". */
  reloadAccountStatus?: () => void;
  /** The result, when the main window holds it (its Clear button empties it); else the runner does. */
  result?: string;
  setResult?: (text: string) => void;
}

export type RunAction = (actionId: string, pickedLanguage?: string) => Promise<void>;

export interface ActionRunner {
  phase: RunPhase;
  working: boolean;
  result: string;
  setResult: (text: string) => void;
  selectedActionId: string;
  needsSignIn: boolean;
  setNeedsSignIn: (value: boolean) => void;
  aiUsage: AiUsage;
  setAiUsage: (usage: AiUsage) => void;
  refreshAiUsage: () => Promise<AiUsage | null>;
  runAction: RunAction;
  runActionRef: RefObject<RunAction>;
  copyResult: () => Promise<void>;
  copyAndPasteResult: () => Promise<void>;
}

export const ERROR_RESULT_PREFIX = 'Error:';
const NOT_SIGNED_IN = /not signed in/i;

export function useActionRunner(options: ActionRunnerOptions): ActionRunner {
  const { i18n } = useTranslation();
  const opts = useRef(options);
  opts.current = options;

  const [phase, setPhase] = useState<RunPhase>('idle');
  const [working, setWorking] = useState(false);
  const [ownResult, setOwnResult] = useState('');
  const result = options.setResult ? (options.result ?? '') : ownResult;
  const [selectedActionId, setSelectedActionId] = useState('fix_grammar');
  const [needsSignIn, setNeedsSignIn] = useState(false);
  const [aiUsage, setAiUsageState] = useState<AiUsage>(ZERO_USAGE);
  const running = useRef(false);
  const resultRef = useRef(result);
  resultRef.current = result;
  const usageRef = useRef<AiUsage>(ZERO_USAGE);

  const setResult = useCallback((text: string) => {
    resultRef.current = text;
    (opts.current.setResult ?? setOwnResult)(text);
  }, []);
  const setAiUsage = useCallback((usage: AiUsage) => {
    usageRef.current = usage;
    setAiUsageState(usage);
  }, []);
  const refreshAiUsage = useCallback(async () => {
    const usage = await fetchUsage();
    if (usage) setAiUsage(usage);
    return usage;
  }, [setAiUsage]);

  const locale = i18n.language;
  const runAction = useCallback<RunAction>(
    async (actionId, pickedLanguage) => {
      if (running.current) return;
      running.current = true; // before the first await: a second press in the same tick is dropped
      const o = opts.current;
      const { settings, input } = o;
      const image = actionKind(actionId) === 'image';
      let started = false;
      try {
        if (image && !o.hasClipboardImage) return o.setStatus(statusMessage('status.noClipboardImage'));
        if (!image && input.trim() === '') return o.setStatus(statusMessage('status.nothingToProcess'));
        if (!image && isSensitive(input)) return o.setStatus(statusMessage('status.sensitiveBlocked'));
        if (capApplies(settings.provider, settings.dailyTokenCap)) {
          // Other windows run actions too: the cap is checked against today's count, not a stale copy.
          const usage = (await refreshAiUsage()) ?? usageRef.current;
          if (capReached(settings.provider, settings.dailyTokenCap, usage)) {
            const grouped = new Intl.NumberFormat(locale);
            return o.setStatus(
              statusMessage('status.dailyCapReached', {
                used: grouped.format(usedTokens(usage)),
                cap: grouped.format(settings.dailyTokenCap),
              }),
            );
          }
        }

        started = true;
        setNeedsSignIn(false);
        setSelectedActionId(actionId);
        o.setStatus(statusMessage('status.working'));
        setWorking(true);
        setPhase('running');

        const action = o.actionById.get(actionId);
        const sent = aiSettingsFor(settings, pickedLanguage);
        let answer: string;
        try {
          if (image) {
            const out = await invokeCommand('run_image_ai_action', {
              action: actionId,
              settings: sent,
              instruction: action?.instructions ?? null,
            });
            answer = out.result;
            o.setImageThumbnail?.(out.thumbnailDataUrl || null);
          } else {
            o.setImageThumbnail?.(null);
            const out: unknown = await invokeCommand('run_ai_action', {
              action: actionId,
              input,
              settings: sent,
              instruction: action?.instructions ?? null,
              actionLabel: action?.label ?? null,
            });
            answer = typeof out === 'string' ? out : '';
          }
        } catch (reason) {
          const message = errorText(reason);
          if (NOT_SIGNED_IN.test(message)) {
            setNeedsSignIn(true);
            setResult('');
            o.setStatus('');
            setPhase('idle');
          } else {
            setNeedsSignIn(false);
            setResult(`${ERROR_RESULT_PREFIX}\n${message}`);
            o.setStatus(statusMessage('status.genericError', { detail: message }));
            setPhase('error');
          }
          return;
        }

        setResult(answer);
        setPhase('done');
        if (settings.playCompletionSounds) playCompletionChime();

        // A failed save is reported, but the answer that arrived stays on screen.
        let saveError: string | null = null;
        try {
          if (image) {
            if (settings.saveAiResults && !isSensitive(answer)) await o.saveHistory(answer, actionId);
          } else {
            await o.saveHistory(input, 'user');
            if (settings.saveAiResults) await o.saveHistory(answer, actionId);
          }
        } catch (reason) {
          saveError = errorText(reason);
        }

        const usage = await refreshAiUsage();
        if (saveError !== null) return o.setStatus(statusMessage('status.genericError', { detail: saveError }));
        const pct = usage ? headsUpPercent(settings.provider, settings.dailyTokenCap, usage) : null;
        if (pct !== null) o.setStatus(statusMessage('status.headsUpTokenCap', { pct }));
        else if (action?.label) o.setStatus(statusMessage('status.resultReadyNamed', { action: action.label }));
        else o.setStatus(statusMessage('status.resultReady'));
      } finally {
        running.current = false;
        if (started) {
          setWorking(false);
          if (settings.provider === 'managed') o.reloadAccountStatus?.();
        }
      }
    },
    [locale, refreshAiUsage, setResult],
  );

  const runActionRef = useRef<RunAction>(runAction);
  runActionRef.current = runAction;

  const clipboardDeps = useCallback(
    () => ({
      markOwnClipboardText: opts.current.markOwnClipboardText,
      clipboardClearSeconds: opts.current.settings.clipboardClearSeconds,
      setStatus: opts.current.setStatus,
    }),
    [],
  );
  const copyResult = useCallback(() => copyResultText(resultRef.current, clipboardDeps()), [clipboardDeps]);
  const copyAndPasteResult = useCallback(
    () => copyAndPasteResultText(resultRef.current, clipboardDeps()),
    [clipboardDeps],
  );

  return useMemo(
    () => ({
      phase,
      working,
      result,
      setResult,
      selectedActionId,
      needsSignIn,
      setNeedsSignIn,
      aiUsage,
      setAiUsage,
      refreshAiUsage,
      runAction,
      runActionRef,
      copyResult,
      copyAndPasteResult,
    }),
    [phase, working, result, setResult, selectedActionId, needsSignIn, aiUsage, setAiUsage, refreshAiUsage, runAction, copyResult, copyAndPasteResult],
  );
}
