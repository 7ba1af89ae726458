// The result panel: the selected action's answer with its status dot and Regenerate / Copy
// buttons, or the sign-in prompt when the hosted service needs an account.
import { ClipboardPaste, Copy, Lock, RefreshCw } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { LargeTextNotice, isLargeText } from '../history/LargeText';
import type { TranslationKey } from '../i18n/keys';
import type { ConfiguredAction } from './catalog';
import { ERROR_RESULT_PREFIX } from './useActionRunner';

export interface ResultPanelProps {
  result: string;
  working: boolean;
  needsSignIn: boolean;
  /** The configured action of the selected id; none shows the generic title. */
  selectedAction: ConfiguredAction | undefined;
  onRegenerate: () => void;
  onCopy: () => void;
  /** Paste-back into the source app; the button exists only when this is given. */
  onCopyAndPaste?: () => void;
  /** Opens the sign-in dialog; the prompt's button exists only when this is given. */
  onSignIn?: () => void;
}

type Tone = 'warn' | 'broken' | 'ok' | 'idle';

function statusOf(result: string, working: boolean): [Tone, TranslationKey | null] {
  if (working) return ['warn', 'status.workingLabel'];
  if (result.startsWith(ERROR_RESULT_PREFIX)) return ['broken', 'overlay.inline.statusError'];
  if (result) return ['ok', 'status.ready'];
  return ['idle', null];
}

export function ResultPanel({
  result,
  working,
  needsSignIn,
  selectedAction,
  onRegenerate,
  onCopy,
  onCopyAndPaste,
  onSignIn,
}: ResultPanelProps) {
  const { t } = useTranslation();
  if (needsSignIn) {
    return (
      <section className="result signInCta">
        <Lock className="signInCtaIcon" size={20} aria-hidden />
        <div className="signInCtaTitle">{t('signIn.runActionTitle')}</div>
        {onSignIn ? (
          <button type="button" className="primaryButton" onClick={onSignIn}>
            {t('signIn.cta')}
          </button>
        ) : null}
      </section>
    );
  }
  const [tone, labelKey] = statusOf(result, working);
  const noResult = result === '';
  const regenerateTip = t('panel.regenerateTip');
  const pasteTip = t('panel.copyAndPasteTip');
  return (
    <section className="result">
      <div className="resultHeader">
        <div className="resultHeaderLead">
          <span className="resultTitle">{selectedAction?.label ?? t('panel.result')}</span>
          <span className="resultStatus" data-tone={tone}>
            <span className="resultStatusDot" aria-hidden />
            {labelKey ? <span className="resultStatusLabel">{t(labelKey)}</span> : null}
          </span>
        </div>
        <div className="resultActions">
          <button
            type="button"
            className="resultButton resultRegenerate"
            data-tip={regenerateTip}
            disabled={working || noResult}
            onClick={onRegenerate}
          >
            <RefreshCw size={14} aria-hidden />
            {t('panel.regenerate')}
          </button>
          <button type="button" className="resultButton" disabled={noResult} onClick={onCopy}>
            <Copy size={14} aria-hidden />
            {t('panel.copy')}
          </button>
          {onCopyAndPaste ? (
            <button type="button" className="resultButton" data-tip={pasteTip} disabled={noResult} onClick={onCopyAndPaste}>
              <ClipboardPaste size={14} aria-hidden />
              {t('panel.copyAndPaste')}
            </button>
          ) : null}
        </div>
      </div>
      {noResult ? (
        <p className="resultPlaceholder">{t('panel.resultPlaceholder')}</p>
      ) : isLargeText(result) ? (
        <LargeTextNotice className="resultText" text={result} kind="result" />
      ) : (
        <pre className="resultText" dir="auto">
          {result}
        </pre>
      )}
    </section>
  );
}
