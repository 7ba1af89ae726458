import { ArrowRight, Camera, Image as ImageIcon, MonitorPlay, SquareArrowOutUpRight, Type, X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ComponentType } from 'react';
import { useTranslation } from 'react-i18next';
import { aiSettingsFor } from '../../actions/catalog';
import { capApplies, usedTokens } from '../../actions/tokenCap';
import { BrandMark } from '../../components/BrandMark';
import { LargeTextNotice, isLargeText } from '../../history/LargeText';
import { PaletteDisplaySwitch } from '../../components/PaletteDisplaySwitch';
import { errorText, hasCore, invokeCommand } from '../../core/bridge';
import type { AiUsage } from '../../core/commands';
import { effectiveProvider, hostedServiceOffered, useEffectiveSettings } from '../../settings/hostedService';
import { loadSettings, storePaletteActionDisplay, type AppSettings, type PaletteActionDisplay } from '../../settings/settings';
import { applyTheme } from '../../theme/theme';

const PALETTE_WIDTH = 340;

interface ImageAction {
  id: 'extract_text' | 'describe_image' | 'summarize_screenshot';
  labelKey: 'extractTextLabel' | 'describeImageLabel' | 'summarizeScreenshotLabel';
  hintKey: 'extractTextHint' | 'describeImageHint' | 'summarizeScreenshotHint';
  Icon: ComponentType<{ size?: number; 'aria-hidden'?: boolean }>;
}

const IMAGE_ACTIONS: readonly ImageAction[] = [
  { id: 'extract_text', labelKey: 'extractTextLabel', hintKey: 'extractTextHint', Icon: Type },
  { id: 'describe_image', labelKey: 'describeImageLabel', hintKey: 'describeImageHint', Icon: ImageIcon },
  { id: 'summarize_screenshot', labelKey: 'summarizeScreenshotLabel', hintKey: 'summarizeScreenshotHint', Icon: MonitorPlay },
];

interface Result {
  label: string;
  status: 'working' | 'done' | 'error';
  text: string;
}

/** Managed and Ollama need no key; OpenAI and Anthropic need one; other providers never run here. */
export function paletteReady(provider: string, keyPresent: boolean): boolean {
  return provider === 'managed' || provider === 'ollama' || (keyedProvider(provider) && keyPresent);
}

function keyedProvider(provider: string): boolean {
  return provider === 'openai' || provider === 'anthropic';
}

function hidePalette() {
  if (hasCore()) invokeCommand('image_palette_hide').catch(() => {});
}

/** The extra height around an element: its borders and margins, unreadable values as 0. */
function outerExtra(el: HTMLElement): number {
  const style = window.getComputedStyle(el);
  const px = (v: string) => {
    const n = parseFloat(v);
    return Number.isFinite(n) ? n : 0;
  };
  return px(style.borderTopWidth) + px(style.borderBottomWidth) + px(style.marginTop) + px(style.marginBottom);
}

/** The image palette: three AI actions on the image just captured. */
export function ImagePalette() {
  const { t, i18n } = useTranslation();
  const [storedSettings, setSettings] = useState<AppSettings>(() => loadSettings());
  const settings = useEffectiveSettings(storedSettings);
  const [keyPresent, setKeyPresent] = useState(false);
  const [preview, setPreview] = useState<string | null>(null);
  const [result, setResult] = useState<Result | null>(null);
  const lastSignature = useRef<string | null>(null);
  const paletteRef = useRef<HTMLDivElement | null>(null);
  const resultRef = useRef<HTMLTextAreaElement | null>(null);
  const ready = paletteReady(settings.provider, keyPresent);

  const refresh = useCallback(() => {
    if (resultRef.current) resultRef.current.style.height = '';
    const fresh = loadSettings();
    applyTheme(fresh.theme, fresh.colorTheme);
    setSettings(fresh);
    if (!hasCore()) return;
    invokeCommand('clipboard_image_preview').then(
      (answer) => {
        setPreview(answer?.dataUrl ?? null);
        const signature = answer?.signature ?? null;
        if (signature !== null && signature !== lastSignature.current) setResult(null);
        lastSignature.current = signature;
      },
      () => setPreview(null),
    );
    const provider = effectiveProvider(fresh.provider, hostedServiceOffered());
    if (keyedProvider(provider)) {
      invokeCommand('has_api_key', { provider }).then(
        (present) => setKeyPresent(present === true),
        () => setKeyPresent(false),
      );
    } else {
      setKeyPresent(false);
    }
  }, []);

  useEffect(() => {
    refresh();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      hidePalette();
    };
    window.addEventListener('focus', refresh);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('focus', refresh);
      window.removeEventListener('keydown', onKey);
    };
  }, [refresh]);

  const fit = useCallback(() => {
    const el = paletteRef.current;
    if (!el || !hasCore()) return;
    const height = Math.ceil(el.scrollHeight + outerExtra(el));
    invokeCommand('image_palette_resize', { width: PALETTE_WIDTH, height }).catch(() => {});
  }, []);

  useLayoutEffect(() => {
    fit();
    const frame = requestAnimationFrame(fit);
    return () => cancelAnimationFrame(frame);
  }, [fit, settings.paletteActionDisplay, result, preview, ready]);

  const run = async (action: ImageAction) => {
    if (!ready) return;
    const label = t(`overlay.imagePalette.${action.labelKey}`);
    if (capApplies(settings.provider, settings.dailyTokenCap)) {
      let used = 0;
      try {
        used = usedTokens((await invokeCommand('get_ai_usage')) as AiUsage);
      } catch {
        used = 0;
      }
      if (!Number.isFinite(used)) used = 0;
      if (used >= settings.dailyTokenCap) {
        const grouped = new Intl.NumberFormat(i18n.language);
        setResult({
          label,
          status: 'error',
          text: t('status.dailyCapReached', { used: grouped.format(used), cap: grouped.format(settings.dailyTokenCap) }),
        });
        return;
      }
    }
    setResult({ label, status: 'working', text: '' });
    try {
      const out = await invokeCommand('run_image_ai_action', { action: action.id, settings: aiSettingsFor(settings) });
      setResult({ label, status: 'done', text: typeof out?.result === 'string' ? out.result : '' });
    } catch (reason) {
      setResult({ label, status: 'error', text: errorText(reason) });
    }
  };

  const copy = async (text: string) => {
    try {
      await invokeCommand('write_clipboard', { text });
    } catch {
      await navigator.clipboard?.writeText(text).catch(() => {});
    }
    hidePalette();
  };

  const chooseDisplay = (display: PaletteActionDisplay) => {
    setSettings((s) => ({ ...s, paletteActionDisplay: display }));
    storePaletteActionDisplay(display);
  };

  const display = settings.paletteActionDisplay;
  return (
    <div className="image-palette" data-view="image-palette">
      <div ref={paletteRef} className="image-palette-card" role="dialog" aria-label={t('overlay.imagePalette.dialogAriaLabel')}>
        <div className="image-palette-header">
          <div
            className="image-palette-drag"
            onMouseDown={(e) => {
              if (e.button === 0 && hasCore()) invokeCommand('plugin:window|start_dragging').catch(() => {});
            }}
          >
            <BrandMark size={18} />
          </div>
          <PaletteDisplaySwitch display={display} onChoose={chooseDisplay} />
          <button
            type="button"
            className="image-palette-headerButton"
            aria-label={t('panel.takeScreenshot')}
            data-tip={t('panel.takeScreenshot')}
            onClick={() => {
              if (hasCore()) invokeCommand('show_capture_overlay_from_palette_command').catch(() => {});
              hidePalette();
            }}
          >
            <Camera size={14} aria-hidden />
          </button>
          <button
            type="button"
            className="image-palette-headerButton"
            aria-label={t('overlay.imagePalette.openInParvelinAriaLabel')}
            onClick={() => {
              if (hasCore()) invokeCommand('show_main_window').catch(() => {});
              hidePalette();
            }}
          >
            <SquareArrowOutUpRight size={14} aria-hidden />
          </button>
          <button
            type="button"
            className="image-palette-headerButton"
            aria-label={t('overlay.imagePalette.closeAriaLabel')}
            onClick={hidePalette}
          >
            <X size={14} aria-hidden />
          </button>
        </div>
        {preview && (
          <img className="image-palette-preview" src={preview} alt={t('overlay.imagePalette.capturedImageAlt')} onLoad={fit} />
        )}
        {result ? (
          <>
            {result.status !== 'working' && isLargeText(result.text) ? (
              <LargeTextNotice className="image-palette-result" text={result.text} kind="result" />
            ) : (
              <textarea
                ref={resultRef}
                className="image-palette-result"
                dir="auto"
                readOnly
                value={result.status === 'working' ? t('overlay.imagePalette.statusWorking') : result.text}
              />
            )}
            <div className="image-palette-resultButtons">
              {result.status === 'done' && (
                <button type="button" onClick={() => void copy(result.text)}>
                  {t('overlay.imagePalette.copyButton')}
                </button>
              )}
              <button type="button" onClick={hidePalette}>
                {t('overlay.imagePalette.closeButton')}
              </button>
            </div>
          </>
        ) : (
          <>
            <div className={`image-palette-actions ${display === 'icon' ? 'iconsOnly' : ''}`}>
              {IMAGE_ACTIONS.map((action) => {
                const label = t(`overlay.imagePalette.${action.labelKey}`);
                return (
                  <button
                    key={action.id}
                    type="button"
                    className="image-palette-action"
                    disabled={!ready}
                    aria-label={label}
                    data-tip={`${label} — ${t(`overlay.imagePalette.${action.hintKey}`)}`}
                    onClick={() => void run(action)}
                  >
                    <action.Icon size={15} aria-hidden />
                    {display === 'label' && <span>{label}</span>}
                    {display === 'label' && <ArrowRight className="image-palette-arrow" size={13} aria-hidden />}
                  </button>
                );
              })}
            </div>
            {!ready && <p className="image-palette-hint">{t('overlay.imagePalette.needsSetupHint')}</p>}
          </>
        )}
      </div>
    </div>
  );
}
