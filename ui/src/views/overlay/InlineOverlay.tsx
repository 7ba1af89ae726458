import { X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type PointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { invokeCommand } from '../../core/bridge';
import type { InstalledApp } from '../../core/commands';
import { useCoreEvent } from '../../core/useCoreEvent';
import { StorageKeys, loadSettings, type AppSettings, type InlineActionIcon } from '../../settings/settings';
import { applyTheme } from '../../theme/theme';
import { IconGlyph } from './IconGlyph';
import { InlinePalette } from './InlinePalette';
import { HINT_MS, ICON_AUTO_HIDE_MS, iconPosition, isDrag, isIconOption, nextHover } from './inlineModel';

type Mode = 'hidden' | 'icon' | 'palette';

/** One opening of the palette; a new key starts it afresh. */
interface PaletteSession {
  key: number;
  selection: string;
  /** The application the text came from, when inline mode named it. */
  sourceApp: InstalledApp | null;
  /** The selection's write to the clipboard as the palette opened: whether it succeeded. */
  selectionWritten: Promise<boolean> | null;
}

const DEFAULT_SHORTCUT = 'Alt+Shift+V';

function freshSettings(): AppSettings {
  const settings = loadSettings();
  applyTheme(settings.theme, settings.colorTheme);
  return settings;
}

function hintSeen(): boolean {
  try {
    return localStorage.getItem(StorageKeys.hasSeenAutoShowTip) === 'true';
  } catch {
    return false;
  }
}

function noteHintSeen(): void {
  try {
    localStorage.setItem(StorageKeys.hasSeenAutoShowTip, 'true');
  } catch {
    // shown again next time
  }
}

function isApp(value: unknown): value is InstalledApp {
  return typeof value === 'object' && value !== null && typeof (value as { name?: unknown }).name === 'string';
}

interface Press {
  x: number;
  y: number;
  dragging: boolean;
}

/** The overlay window's view: nothing, the floating icon beside a selection, or the text palette. */
export function InlineOverlay() {
  const { t } = useTranslation();
  const [mode, setModeState] = useState<Mode>('hidden');
  const modeRef = useRef<Mode>('hidden');
  const [settings, setSettings] = useState<AppSettings>(loadSettings);
  const [icon, setIcon] = useState<InlineActionIcon>(() => settings.inlineActionIcon);
  const iconRef = useRef(icon);
  const [hovered, setHovered] = useState(false);
  const [hintShown, setHintShown] = useState(false);
  const [session, setSession] = useState<PaletteSession>({ key: 0, selection: '', sourceApp: null, selectionWritten: null });
  const autoHideTimer = useRef(0);
  const hintTimer = useRef(0);
  const press = useRef<Press | null>(null);
  const clicking = useRef(false);
  const wrapRef = useRef<HTMLDivElement | null>(null);

  const setMode = useCallback((next: Mode) => {
    modeRef.current = next;
    setModeState(next);
  }, []);
  const chooseIcon = (next: InlineActionIcon) => {
    iconRef.current = next;
    setIcon(next);
  };

  const clearIconTimers = useCallback(() => {
    window.clearTimeout(autoHideTimer.current);
    window.clearTimeout(hintTimer.current);
  }, []);

  /** Hides the window and the view. */
  const hide = useCallback(() => {
    clearIconTimers();
    setHintShown(false);
    setMode('hidden');
    invokeCommand('inline_overlay_hide').catch(() => {});
  }, [clearIconTimers, setMode]);

  /** The core already hid the window (paste-back, open in the main window). */
  const gone = useCallback(() => setMode('hidden'), [setMode]);

  useEffect(() => clearIconTimers, [clearIconTimers]);

  useCoreEvent<{ x?: unknown; y?: unknown } | null>('selection-detected', ({ payload }) => {
    if (modeRef.current === 'palette') return;
    const fresh = freshSettings();
    setSettings(fresh);
    chooseIcon(fresh.inlineActionIcon);
    setMode('icon');
    setHovered(false);
    const { x, y } = iconPosition(payload?.x, payload?.y);
    const hint = !hintSeen();
    window.clearTimeout(hintTimer.current);
    setHintShown(hint);
    invokeCommand('inline_overlay_show_icon', { x, y, icon: fresh.inlineActionIcon, hint }).catch(() => {
      clearIconTimers();
      setHintShown(false);
      setMode('hidden');
    });
    if (hint) {
      noteHintSeen();
      hintTimer.current = window.setTimeout(() => setHintShown(false), HINT_MS);
    }
    window.clearTimeout(autoHideTimer.current);
    autoHideTimer.current = window.setTimeout(hide, ICON_AUTO_HIDE_MS);
  });

  useCoreEvent<{ icon?: unknown; selection?: unknown; sourceApp?: unknown } | null>('inline-overlay-config', ({ payload }) => {
    const fresh = freshSettings();
    setSettings(fresh);
    chooseIcon(isIconOption(payload?.icon) ? payload.icon : fresh.inlineActionIcon);
    const selection = typeof payload?.selection === 'string' ? payload.selection : null;
    const app = payload?.sourceApp;
    // The selection stays on the clipboard while the palette is open.
    const selectionWritten = selection
      ? invokeCommand('write_clipboard', { text: selection }).then(
          () => true,
          () => false,
        )
      : null;
    setSession((s) => ({
      key: s.key + 1,
      selection: selection ?? s.selection,
      sourceApp: payload && 'sourceApp' in payload ? (isApp(app) ? app : null) : s.sourceApp,
      selectionWritten,
    }));
    clearIconTimers();
    setHintShown(false);
    setMode('palette');
  });

  useCoreEvent('inline-overlay-hidden', () => {
    clearIconTimers();
    setMode('hidden');
    setHintShown(false);
    setHovered(false);
  });

  useCoreEvent<unknown>('inline-icon-hover', ({ payload }) => {
    if (modeRef.current === 'icon') setHovered(payload === true);
  });

  useCoreEvent<unknown>('inline-icon-mousemove', ({ payload }) => {
    if (modeRef.current !== 'icon' || !Array.isArray(payload)) return;
    const [x, y] = payload as unknown[];
    if (typeof x !== 'number' || typeof y !== 'number') return;
    const box = wrapRef.current?.getBoundingClientRect();
    setHovered((h) => nextHover(h, x - (box?.left ?? 0), y - (box?.top ?? 0)));
  });

  const dismiss = useCallback(() => {
    if (modeRef.current !== 'icon') return;
    hide();
  }, [hide]);

  useEffect(() => {
    if (mode !== 'icon') return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') dismiss();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('blur', dismiss);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('blur', dismiss);
    };
  }, [mode, dismiss]);

  const click = async () => {
    if (clicking.current) return;
    clicking.current = true;
    try {
      clearIconTimers();
      setHintShown(false);
      let text = '';
      try {
        const answer = await invokeCommand('capture_selection_for_click');
        text = typeof answer === 'string' ? answer : '';
      } catch {
        text = '';
      }
      if (text.trim() === '') {
        hide();
        return;
      }
      setSession((s) => ({ ...s, key: s.key + 1, selection: text, selectionWritten: null }));
      setMode('palette');
      try {
        await invokeCommand('inline_overlay_swap_to_palette', { selection: text, icon: iconRef.current });
      } catch {
        hide();
      }
    } finally {
      clicking.current = false;
    }
  };

  const onPointerDown = (e: PointerEvent<HTMLButtonElement>) => {
    if (e.button !== 0) return;
    press.current = { x: e.screenX, y: e.screenY, dragging: false };
    invokeCommand('inline_drag_begin').catch(() => {});
  };
  const onPointerMove = (e: PointerEvent<HTMLButtonElement>) => {
    const p = press.current;
    if (!p) return;
    const dx = e.screenX - p.x;
    const dy = e.screenY - p.y;
    if (!p.dragging && isDrag(dx, dy)) {
      p.dragging = true;
      e.currentTarget.setPointerCapture?.(e.pointerId);
    }
    if (!p.dragging) return;
    const ratio = window.devicePixelRatio || 1;
    invokeCommand('inline_drag_to', { dx: Math.round(dx * ratio), dy: Math.round(dy * ratio) }).catch(() => {});
  };
  const endPress = (released: boolean) => {
    const p = press.current;
    press.current = null;
    if (!p) return;
    if (p.dragging) invokeCommand('inline_drag_note_end').catch(() => {});
    else if (released) void click();
  };

  if (mode === 'palette') {
    return (
      <div className="inline-overlay" data-view="overlay" data-source-app={session.sourceApp?.name}>
        <InlinePalette
          key={session.key}
          selection={session.selection}
          selectionWritten={session.selectionWritten}
          icon={icon} settings={settings} hide={hide} gone={gone} />
      </div>
    );
  }
  if (mode === 'icon') {
    const shortcut = settings.inlineShortcut.trim() || DEFAULT_SHORTCUT;
    return (
      <div className="inline-overlay" data-view="overlay">
        <div className="inlineIconRow">
          <div
            ref={wrapRef}
            className={`inlineIconWrap${hovered ? ' hovered' : ''}`}
            onPointerEnter={() => setHovered(true)}
            onPointerLeave={() => setHovered(false)}
          >
            <button
              type="button"
              className="inlineIconMode"
              aria-label={t('overlay.inline.iconButtonAriaLabel')}
              onPointerDown={onPointerDown}
              onPointerMove={onPointerMove}
              onPointerUp={() => endPress(true)}
              onPointerCancel={() => endPress(false)}
              onClick={(e) => {
                // Enter or Space: a click with no pointer press behind it
                if (e.detail === 0) void click();
              }}
            >
              <IconGlyph icon={icon} />
            </button>
            {hovered && (
              <button type="button" className="inlineIconDismiss" aria-label={t('overlay.inline.dismissIconAriaLabel')} onClick={dismiss}>
                <X size={10} aria-hidden />
              </button>
            )}
          </div>
          {hintShown && <span className="inlineIconHint">{t('overlay.inline.hintText', { shortcut })}</span>}
        </div>
      </div>
    );
  }
  return <div className="inline-overlay" data-view="overlay" />;
}
