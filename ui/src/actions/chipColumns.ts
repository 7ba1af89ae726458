import { useLayoutEffect, type RefObject } from 'react';

const MEASURING = 'measuringChips';

/**
 * Sets `--chip-min` on the action area to the widest chip at its narrowest (icon, longest word
 * of the label, caption), so that the grids' columns never cut a word. Measured again when `key`
 * (the labels, language and display) changes and when web fonts finish loading.
 */
export function useChipColumns(area: RefObject<HTMLElement | null>, key: string): void {
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const measure = () => {
      // Each chip at its min-content width for one synchronous layout, before anything paints.
      el.classList.add(MEASURING);
      let widest = 0;
      for (const chip of el.querySelectorAll('.actionGrid > *, .imageActionRow > *')) {
        widest = Math.max(widest, chip.getBoundingClientRect().width);
      }
      el.classList.remove(MEASURING);
      el.style.setProperty('--chip-min', `${Math.ceil(widest)}px`);
    };
    measure();
    const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
    fonts?.addEventListener?.('loadingdone', measure);
    return () => fonts?.removeEventListener?.('loadingdone', measure);
  }, [area, key]);
}
