// The buttons beside the display switch: a screenshot (the capture overlay) and a voice note (the
// voice pill). Each shows only once the core offers the command it opens.
import { Camera, Mic } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { errorText, invokeCommand } from '../core/bridge';
import { controlShownFor } from '../core/commands';
import { statusMessage, type SetStatus } from '../i18n/statusLine';
import { useHostedServiceOffered } from '../settings/hostedService';

export const SCREENSHOT_BUTTON_SHOWN = controlShownFor('show_capture_overlay_command');
export const VOICE_BUTTON_SHOWN = controlShownFor('open_voice_pill');

const VOICE_PROVIDERS: ReadonlySet<string> = new Set(['openai', 'managed']);

export interface ActionHeaderButtonsProps {
  provider: string;
  setStatus: SetStatus;
  showScreenshot?: boolean;
  showVoice?: boolean;
}

export function ActionHeaderButtons({
  provider,
  setStatus,
  showScreenshot = SCREENSHOT_BUTTON_SHOWN,
  showVoice = VOICE_BUTTON_SHOWN,
}: ActionHeaderButtonsProps) {
  const { t } = useTranslation();
  const hosted = useHostedServiceOffered() !== false;
  if (!showScreenshot && !showVoice) return null;
  const voiceReady = VOICE_PROVIDERS.has(provider);
  const openCaptureOverlay = () =>
    invokeCommand('show_capture_overlay_command').catch((reason: unknown) =>
      setStatus(statusMessage('status.captureOverlayOpenFailed', { reason: errorText(reason) })),
    );
  return (
    <>
      {showScreenshot ? (
        <button
          type="button"
          className="iconButton small"
          aria-label={t('panel.takeScreenshot')}
          data-tip={t('panel.takeScreenshot')}
          onClick={() => void openCaptureOverlay()}
        >
          <Camera size={14} aria-hidden />
        </button>
      ) : null}
      {showVoice ? (
        <button
          type="button"
          className="iconButton small"
          aria-label={t('voice.recordButton')}
          data-tip={voiceReady ? t('voice.recordButton') : t(hosted ? 'voice.needsProvider' : 'voice.needsOpenAi')}
          disabled={!voiceReady}
          onClick={() => void invokeCommand('open_voice_pill').catch(() => {})}
        >
          <Mic size={14} aria-hidden />
        </button>
      ) : null}
    </>
  );
}
