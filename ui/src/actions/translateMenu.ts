// Where the translate menu opens: above or below its button, within the panel and the window.
const GAP = 4;
const MARGIN = 8;
const MIN_HEIGHT = 80;
const MAX_HEIGHT = 280;

export interface MenuPlacement {
  up: boolean;
  maxHeight: number;
  /** Left edge relative to the button's left edge. */
  left: number;
}

type Box = { top: number; bottom: number; left: number };

export function translateMenuPlacement(
  button: Box,
  panel: { top: number; bottom: number },
  win: { width: number; height: number },
  menuWidth: number,
): MenuPlacement {
  const above = button.top - GAP - Math.max(MARGIN, panel.top);
  const below = Math.min(win.height - MARGIN, panel.bottom) - (button.bottom + GAP);
  const up = above > below;
  const maxHeight = Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, up ? above : below));
  const left = Math.min(Math.max(button.left, MARGIN), win.width - menuWidth - MARGIN);
  return { up, maxHeight, left: left - button.left };
}
