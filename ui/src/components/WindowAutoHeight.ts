import { useCallback, useEffect, useLayoutEffect, useRef, type DependencyList, type RefObject } from 'react';
import { hasCore, invokeCommand } from '../core/bridge';

const TOLERANCE = 4;

/** The whole-pixel height three rows need, or null when one of them is not rendered. */
export function neededHeight(rows: readonly (Element | null)[]): number | null {
  let sum = 0;
  for (const row of rows) {
    if (!row || !row.isConnected) return null;
    sum += row.getBoundingClientRect().height;
  }
  return Math.ceil(sum);
}

/**
 * One measurement: the height to request of the core, or null when the window already fits
 * (within 4 px) or that height was the last one requested.
 */
export function heightToRequest(needed: number | null, viewportHeight: number, lastRequested: number): number | null {
  if (needed === null) return null;
  if (Math.abs(needed - viewportHeight) <= TOLERANCE) return null;
  if (needed === lastRequested) return null;
  return needed;
}

/**
 * Keeps the main window as tall as its top bar, panel content and footer need, through
 * `fit_main_window`; measures after each dependency change and on window focus, each time at
 * once and again at the next frame, and at the next frame whenever one of the rows changes size
 * or a requested size arrives.
 */
export function useWindowAutoHeight(
  topbar: RefObject<Element | null>,
  panelContent: RefObject<Element | null>,
  footer: RefObject<Element | null>,
  deps: DependencyList,
): void {
  const lastRequested = useRef(0);
  const frame = useRef<number | null>(null);
  // A request whose resize has not reached the page yet: until it does, the viewport is not the
  // height the window is about to have.
  const awaitingResize = useRef(false);

  const measure = useCallback(() => {
    if (!hasCore()) return;
    const needed = neededHeight([topbar.current, panelContent.current, footer.current]);
    const height = heightToRequest(needed, window.innerHeight, lastRequested.current);
    if (height === null) return;
    lastRequested.current = height;
    awaitingResize.current = true;
    invokeCommand('fit_main_window', { height }).catch(() => {
      awaitingResize.current = false;
    });
  }, [topbar, panelContent, footer]);

  // One measurement at the next frame, however many reasons come up before it.
  const nextFrame = useRef<number | null>(null);
  const measureNextFrame = useCallback(() => {
    if (nextFrame.current !== null) return;
    nextFrame.current = requestAnimationFrame(() => {
      nextFrame.current = null;
      measure();
    });
  }, [measure]);

  const measureTwice = useCallback(() => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    measure();
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      measure();
    });
  }, [measure]);

  // After the browser has laid the page out for painting, so the measurement forces no layout
  // of its own inside the render.
  useEffect(() => {
    measureTwice();
    return () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    };
  }, deps);

  useEffect(() => {
    window.addEventListener('focus', measureTwice);
    return () => window.removeEventListener('focus', measureTwice);
  }, [measureTwice]);

  // The content may have changed while a request was on its way and been let pass because the
  // old viewport fitted it: once the requested size arrives, measured again. Other resizes (the
  // user's) are left alone.
  useEffect(() => {
    const onResize = () => {
      if (!awaitingResize.current) return;
      awaitingResize.current = false;
      measureNextFrame();
    };
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, [measureNextFrame]);

  // The rows also change size without a dependency changing: a card's text, a picture that
  // loads, a result that grows, a label that wraps in another language.
  const watched = useRef<Element[]>([]);
  const observer = useRef<ResizeObserver | null>(null);
  useLayoutEffect(() => {
    if (!hasCore() || typeof ResizeObserver !== 'function') return;
    observer.current ??= new ResizeObserver(measureNextFrame);
    // The panel's content box comes and goes with the settings view: watch whichever is there.
    const rows = [topbar.current, panelContent.current, footer.current].filter((row): row is Element => row !== null);
    if (rows.length === watched.current.length && rows.every((row, i) => row === watched.current[i])) return;
    observer.current.disconnect();
    for (const row of rows) observer.current.observe(row);
    watched.current = rows;
  });
  useEffect(
    () => () => {
      observer.current?.disconnect();
      if (nextFrame.current !== null) cancelAnimationFrame(nextFrame.current);
    },
    [],
  );
}
