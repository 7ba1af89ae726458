import { useEffect } from 'react';

export const TOOLTIP_DELAY_MS = 400;
const GAP = 8;
const EDGE_MARGIN = 8;
const HALF_WIDTH = 140; // half the widest tooltip
const ROOM_FOR_TOP = 32 + GAP;

export interface TooltipPosition {
  placement: 'top' | 'bottom';
  /** Horizontal centre, px from the viewport's left edge. */
  centerX: number;
  /** For "top": distance of the tooltip's bottom edge from the viewport's bottom; for "bottom": its top edge. */
  offset: number;
}

type Box = Pick<DOMRect, 'left' | 'top' | 'bottom' | 'width'>;

/** Where an element's tooltip goes: above when there is room, centred, clamped horizontally only. */
export function tooltipPosition(rect: Box, viewportWidth: number, viewportHeight: number): TooltipPosition {
  const placement = rect.top >= ROOM_FOR_TOP ? 'top' : 'bottom';
  let centerX = rect.left + rect.width / 2;
  if (centerX - HALF_WIDTH < EDGE_MARGIN) centerX = HALF_WIDTH + EDGE_MARGIN;
  else if (centerX + HALF_WIDTH > viewportWidth - EDGE_MARGIN) centerX = viewportWidth - HALF_WIDTH - EDGE_MARGIN;
  const offset = placement === 'top' ? viewportHeight - rect.top + GAP : rect.bottom + GAP;
  return { placement, centerX, offset };
}

function tipOwner(target: EventTarget | null): Element | null {
  return target instanceof Element ? target.closest('[data-tip]') : null;
}

/**
 * Installs the tooltip behaviour on a document: one set of listeners serves every element with
 * a `data-tip` attribute. Returns the function that removes it.
 */
export function installTooltips(doc: Document = document): () => void {
  const win = doc.defaultView ?? window;
  let current: Element | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pill: HTMLElement | null = null;
  // Focus that follows a pointer press (a clicked button) is not keyboard focus: no tooltip.
  let pointerFocus = false;

  const cancelTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const removePill = () => {
    pill?.remove();
    pill = null;
  };
  // While an element is current, a change of the page may take it away or hide it (another
  // view, a collapsed section): the tooltip goes with it. Watched only while there is one.
  let watch: MutationObserver | null = null;
  const unwatch = () => {
    watch?.disconnect();
    watch = null;
  };
  const hide = () => {
    current = null;
    cancelTimer();
    removePill();
    unwatch();
  };
  const gone = (el: Element) =>
    !el.isConnected ||
    el.closest('[inert], [aria-hidden="true"]') !== null ||
    (typeof el.checkVisibility === 'function' && !el.checkVisibility());
  // Whether the current element came by pointer (else by keyboard focus).
  let byPointer = false;
  const follow = (el: Element, pointer: boolean) => {
    current = el;
    byPointer = pointer;
    if (watch || typeof MutationObserver !== 'function') return;
    watch = new MutationObserver(() => {
      if (current && gone(current)) hide();
    });
    watch.observe(doc.documentElement, { childList: true, subtree: true, attributes: true, attributeFilter: ['class', 'style', 'hidden', 'inert', 'aria-hidden', 'data-view', 'data-density'] });
  };
  const show = (el: Element) => {
    removePill();
    const text = el.getAttribute('data-tip');
    if (!text) return;
    const pos = tooltipPosition(el.getBoundingClientRect(), win.innerWidth, win.innerHeight);
    const node = doc.createElement('div');
    node.className = el.classList.contains('tt-wrap') ? 'tipPill wrap' : 'tipPill';
    node.setAttribute('role', 'tooltip');
    node.dataset.placement = pos.placement;
    node.textContent = text;
    node.style.left = `${pos.centerX}px`;
    if (pos.placement === 'top') node.style.bottom = `${pos.offset}px`;
    else node.style.top = `${pos.offset}px`;
    doc.body.appendChild(node);
    pill = node;
  };

  const onPointerOver = (event: Event) => {
    const el = tipOwner(event.target);
    if (el === current) return;
    if (!el) {
      // The pointer is somewhere else now, also when the element's own pointer-out never came
      // (a disabled control, or content that moved under a resting pointer).
      if (current && byPointer) hide();
      return;
    }
    hide();
    follow(el, true);
    timer = setTimeout(() => {
      timer = null;
      if (current === el && el.isConnected) show(el);
    }, TOOLTIP_DELAY_MS);
  };
  const onPointerOut = (event: Event) => {
    if (!current) return;
    const entered = (event as PointerEvent).relatedTarget;
    if (!(entered instanceof Node) || !current.contains(entered)) hide();
  };
  const onPointerDown = () => {
    pointerFocus = true;
    hide();
  };
  const onKeyDown = () => {
    pointerFocus = false;
  };
  const onFocusIn = (event: Event) => {
    if (pointerFocus) return;
    const el = tipOwner(event.target);
    if (!el || el === current) return;
    cancelTimer();
    follow(el, false);
    show(el);
  };
  const onFocusOut = (event: Event) => {
    if (current && tipOwner(event.target) === current) hide();
  };

  const listeners: [string, (event: Event) => void, boolean][] = [
    ['pointerover', onPointerOver, true],
    ['pointerout', onPointerOut, true],
    ['pointerdown', onPointerDown, true],
    ['keydown', onKeyDown, true],
    ['focusin', onFocusIn, false],
    ['focusout', onFocusOut, false],
    ['scroll', hide, true],
    ['visibilitychange', hide, false],
  ];
  for (const [type, fn, capture] of listeners) doc.addEventListener(type, fn, capture);
  // A window that loses the focus or the pointer takes its tooltip along.
  win.addEventListener('blur', hide);
  doc.documentElement.addEventListener('mouseleave', hide);
  return () => {
    for (const [type, fn, capture] of listeners) doc.removeEventListener(type, fn, capture);
    win.removeEventListener('blur', hide);
    doc.documentElement.removeEventListener('mouseleave', hide);
    hide();
  };
}

/** The tooltip layer of a window; views take part through the `data-tip` attribute only. */
export function TooltipLayer() {
  useEffect(() => installTooltips(document), []);
  return null;
}
