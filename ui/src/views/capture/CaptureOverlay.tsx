import { AppWindow, Monitor, SquareDashed } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { hasCore, invokeCommand, subscribeEvent } from '../../core/bridge';
import type { OverlayMonitorInfo } from '../../core/commands';
import { loadSettings } from '../../settings/settings';
import { applyTheme } from '../../theme/theme';

interface Point {
  x: number;
  y: number;
}

/** The rectangle of two points: the same object is drawn and sent to capture_region_grab. */
export function rectOf(a: Point, b: Point) {
  return {
    logicalX: Math.min(a.x, b.x),
    logicalY: Math.min(a.y, b.y),
    logicalW: Math.abs(b.x - a.x),
    logicalH: Math.abs(b.y - a.y),
  };
}

type Request =
  | { command: 'capture_region_grab'; args: ReturnType<typeof rectOf> }
  | { command: 'capture_window_grab' | 'capture_fullscreen_grab' | 'capture_overlay_cancel' };

/** What the core tells at each opening: the address of the picture of the covered monitor. */
interface Opening {
  screen: string | null;
}

/**
 * The capture window's view: a dimmed monitor to drag a region on, with the mode toolbar. The
 * monitor is the picture the core took before the window covered it, painted as the page's own
 * opaque background, so every frame shows the screen and one selection whether or not the
 * desktop blends transparent windows.
 */
export function CaptureOverlay() {
  const { t } = useTranslation();
  const [monitor, setMonitor] = useState<OverlayMonitorInfo | null>(null);
  const [dragStart, setDragStart] = useState<Point | null>(null);
  const [dragNow, setDragNow] = useState<Point | null>(null);
  const [screen, setScreen] = useState<string | null>(null);
  const dragStartRef = useRef<Point | null>(null);
  // One request per opening; only the next opening clears it.
  const requestSent = useRef(false);

  const forget = useCallback(() => {
    dragStartRef.current = null;
    setDragStart(null);
    setDragNow(null);
  }, []);

  const send = useCallback((request: Request) => {
    if (requestSent.current) return;
    requestSent.current = true;
    // The core hides the window now: nothing of this opening may show at the next one.
    forget();
    setScreen(null);
    if (!hasCore()) return;
    const call =
      request.command === 'capture_region_grab'
        ? invokeCommand(request.command, request.args)
        : invokeCommand(request.command);
    call.catch(() => {});
  }, [forget]);

  const askMonitor = useCallback((live: () => boolean) => {
    if (!hasCore()) return;
    invokeCommand('get_overlay_monitor_info').then(
      (info) => {
        if (live()) setMonitor(info);
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    let live = true;
    const isLive = () => live;
    askMonitor(isLive);
    const onFocus = () => {
      const settings = loadSettings();
      applyTheme(settings.theme, settings.colorTheme);
    };
    // Each opening starts clean, on the picture taken for it. Not at the focus: on X11 the
    // overlay also takes the keyboard back during an opening, and a drag in progress must stay.
    const stopOpenings = subscribeEvent<Opening | null>('capture-overlay-opened', ({ payload }) => {
      onFocus();
      requestSent.current = false;
      forget();
      setScreen(typeof payload?.screen === 'string' ? payload.screen : null);
      // Each opening may cover a monitor of another size.
      askMonitor(isLive);
    });
    const onMove = (e: MouseEvent) => {
      if (dragStartRef.current) setDragNow({ x: e.clientX, y: e.clientY });
    };
    const onUp = (e: MouseEvent) => {
      const start = dragStartRef.current;
      if (!start) return;
      forget();
      const rect = rectOf(start, { x: e.clientX, y: e.clientY });
      if (rect.logicalW > 0 && rect.logicalH > 0) send({ command: 'capture_region_grab', args: rect });
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      send({ command: 'capture_overlay_cancel' });
    };
    window.addEventListener('focus', onFocus);
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    window.addEventListener('keydown', onKey);
    return () => {
      live = false;
      stopOpenings();
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      window.removeEventListener('keydown', onKey);
    };
  }, [askMonitor, send, forget]);

  const onSurfaceDown = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    // A drag draws the region; it must not also select the toolbar's text on its way.
    e.preventDefault();
    const p = { x: e.clientX, y: e.clientY };
    dragStartRef.current = p;
    setDragStart(p);
    setDragNow(p);
  };

  const selection = dragStart && dragNow ? rectOf(dragStart, dragNow) : null;
  return (
    <div className="capture-overlay" data-view="capture">
      {screen && <img className="capture-screen" data-testid="capture-screen" src={screen} alt="" draggable={false} />}
      <div
        className="capture-surface"
        data-testid="capture-surface"
        onMouseDown={onSurfaceDown}
        style={monitor ? { width: monitor.logicalWidth, height: monitor.logicalHeight } : undefined}
      />
      {selection && (
        <div
          className="capture-selection"
          data-testid="capture-selection"
          style={{ left: selection.logicalX, top: selection.logicalY, width: selection.logicalW, height: selection.logicalH }}
        >
          <span className="capture-size-tag">
            {Math.round(selection.logicalW)} × {Math.round(selection.logicalH)}
          </span>
        </div>
      )}
      <div className="capture-toolbar">
        <div className="capture-modes" role="group" aria-label={t('overlay.capture.modeGroupAriaLabel')}>
          <button type="button" className="capture-mode" aria-pressed="true">
            <SquareDashed size={15} aria-hidden="true" />
            <span>{t('overlay.capture.modeArea')}</span>
          </button>
          <button
            type="button"
            className="capture-mode"
            aria-pressed="false"
            onClick={() => send({ command: 'capture_window_grab' })}
          >
            <AppWindow size={15} aria-hidden="true" />
            <span>{t('overlay.capture.modeWindow')}</span>
          </button>
          <button
            type="button"
            className="capture-mode"
            aria-pressed="false"
            onClick={() => send({ command: 'capture_fullscreen_grab' })}
          >
            <Monitor size={15} aria-hidden="true" />
            <span>{t('overlay.capture.modeFullscreen')}</span>
          </button>
        </div>
        <p className="capture-hint">{t('overlay.capture.hint')}</p>
      </div>
    </div>
  );
}
