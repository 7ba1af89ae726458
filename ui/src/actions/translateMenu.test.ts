import { describe, expect, it } from 'vitest';
import { translateMenuPlacement } from './translateMenu';

describe('translate menu placement', () => {
  const win = { width: 800, height: 600 };
  const panel = { top: 50, bottom: 590 };
  it.each([
    // button top/bottom/left, menu width → up, max height, left offset
    [{ top: 500, bottom: 530, left: 100 }, 200, { up: true, maxHeight: 280, left: 0 }],
    [{ top: 100, bottom: 130, left: 100 }, 200, { up: false, maxHeight: 280, left: 0 }],
    [{ top: 300, bottom: 330, left: 100 }, 200, { up: false, maxHeight: 256, left: 0 }], // 246 above, 256 below
    [{ top: 305, bottom: 335, left: 100 }, 200, { up: false, maxHeight: 251, left: 0 }], // equal: downwards
    [{ top: 120, bottom: 560, left: 700 }, 200, { up: true, maxHeight: 80, left: -108 }],
    [{ top: 200, bottom: 230, left: 2 }, 200, { up: false, maxHeight: 280, left: 6 }],
  ])('%o', (button, width, expected) => {
    expect(translateMenuPlacement(button, panel, win, width)).toEqual(expected);
  });
});
