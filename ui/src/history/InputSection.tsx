import { Check, ChevronDown, Copy, TriangleAlert } from 'lucide-react';
import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { LargeTextNotice, isLargeText } from './LargeText';
import type { TranslationKey } from '../i18n/keys';

export interface InputSectionProps {
  input: string;
  inputCopied: boolean;
  /** Whether a clipboard image preview is shown (the text part then folds under a toggle). */
  hasImagePreview: boolean;
  textSectionExpanded: boolean;
  sensitive: boolean;
  needsProviderSetup: boolean;
  provider: string;
  onInputChange: (text: string) => void;
  onCopyInput: () => void;
  onToggleTextSection: () => void;
  onOpenAiSettings: () => void;
}

const SETUP_TEXT: Readonly<Record<string, TranslationKey>> = {
  openai: 'panel.openaiKeyMissing',
  anthropic: 'panel.anthropicKeyMissing',
  ollama: 'panel.ollamaNotReady',
};

/** The input box with its copy button, and the sensitive warning or the provider set-up banner. */
export function InputSection(props: InputSectionProps) {
  const { t } = useTranslation();
  const regionId = useId();
  const setupKey = SETUP_TEXT[props.provider];
  const { input } = props;
  const large = isLargeText(input);
  const body = (
    <>
      <div className="inputBox">
        {!large ? (
          <textarea
            className="inputText"
            dir="auto"
            value={input}
            placeholder={t('panel.textPlaceholder')}
            aria-label={t('panel.textPlaceholder')}
            onChange={(event) => props.onInputChange(event.target.value)}
          />
        ) : (
          <LargeTextNotice className="inputText" text={input} kind="input" />
        )}
        {large || input.trim() !== '' ? (
          <button
            type="button"
            className={props.inputCopied ? 'inputCopy copied' : 'inputCopy'}
            aria-label={t('panel.copyInputLabel')}
            data-tip={t('panel.copyInputTip')}
            onClick={props.onCopyInput}
          >
            {props.inputCopied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
          </button>
        ) : null}
      </div>
      {props.sensitive ? (
        <p className="inputNotice sensitiveWarning" role="status">
          <TriangleAlert size={14} aria-hidden />
          {t('panel.sensitiveWarning')}
        </p>
      ) : props.needsProviderSetup && setupKey ? (
        <div className="inputNotice providerSetup" role="status">
          <TriangleAlert size={14} aria-hidden />
          <span>{t(setupKey)}</span>
          <button type="button" className="linkButton" onClick={props.onOpenAiSettings}>
            {t('panel.openSettingsAi')}
          </button>
        </div>
      ) : null}
    </>
  );

  if (!props.hasImagePreview) return <section className="inputSection">{body}</section>;
  return (
    <section className="inputSection">
      <button
        type="button"
        className={props.textSectionExpanded ? 'textSectionToggle expanded' : 'textSectionToggle'}
        aria-expanded={props.textSectionExpanded}
        aria-controls={regionId}
        onClick={props.onToggleTextSection}
      >
        <ChevronDown size={14} aria-hidden />
        {t('panel.textActions')}
      </button>
      <div id={regionId} className="textSection" hidden={!props.textSectionExpanded}>
        {props.textSectionExpanded ? body : null}
      </div>
    </section>
  );
}
