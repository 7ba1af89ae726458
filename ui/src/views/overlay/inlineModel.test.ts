import { describe, expect, it } from 'vitest';
import {
  INLINE_ACTION_IDS,
  iconPosition,
  isDrag,
  nextHover,
  orderedActions,
  paletteWindowSize,
  parseFavorites,
  withFavorite,
  type SizeInputs,
} from './inlineModel';

describe('favourites', () => {
  it.each([
    ['missing', null, ['fix_grammar', 'summarize', 'shorten']],
    ['not JSON', '[oops', ['fix_grammar', 'summarize', 'shorten']],
    ['not an array', '{"a":1}', ['fix_grammar', 'summarize', 'shorten']],
    ['not all strings', '["expand", 3]', ['fix_grammar', 'summarize', 'shorten']],
    ['unknown id dropped, filled from the defaults', '["x","summarize"]', ['summarize', 'fix_grammar', 'shorten']],
    ['image actions are not palette actions', '["extract_text","clarify"]', ['clarify', 'fix_grammar', 'summarize']],
    ['first three kept', '["draft_reply","expand","clarify","shorten"]', ['draft_reply', 'expand', 'clarify']],
    ['repeats count once', '["expand","expand"]', ['expand', 'fix_grammar', 'summarize']],
    ['empty list', '[]', ['fix_grammar', 'summarize', 'shorten']],
  ])('%s', (_, raw, expected) => {
    expect(parseFavorites(raw)).toEqual(expected);
  });

  it('a run puts its action first and keeps three', () => {
    expect(withFavorite(['fix_grammar', 'summarize', 'shorten'], 'expand')).toEqual(['expand', 'fix_grammar', 'summarize']);
    expect(withFavorite(['fix_grammar', 'summarize', 'shorten'], 'shorten')).toEqual(['shorten', 'fix_grammar', 'summarize']);
  });

  it('the full list shows favourites first, then the rest in catalogue order', () => {
    expect(orderedActions(['shorten', 'expand', 'fix_grammar'])).toEqual([
      'shorten',
      'expand',
      'fix_grammar',
      'summarize',
      'translate',
      'clarify',
      'fact_check',
      'structure',
      'action_items',
      'draft_reply',
    ]);
    expect(INLINE_ACTION_IDS).toHaveLength(10);
  });
});

describe('requested window size (16 px margin each side included)', () => {
  const base: SizeInputs = {
    pane: 'palette',
    pickerOpen: false,
    textBlank: false,
    sensitive: false,
    compact: false,
    expanded: false,
    iconsOnly: false,
  };
  it.each<[string, Partial<SizeInputs>, number]>([
    ['picker open with text', { pickerOpen: true, sensitive: true, compact: true }, 427],
    ['picker open on blank text falls through', { pickerOpen: true, textBlank: true }, 425],
    ['result pane beats everything below', { pane: 'result', sensitive: true, compact: true }, 362],
    ['secret text', { sensitive: true, compact: true, iconsOnly: true }, 232],
    ['compact, not expanded', { compact: true, iconsOnly: true }, 289],
    ['compact but expanded, icons only', { compact: true, expanded: true, iconsOnly: true }, 324],
    ['labels', {}, 425],
  ])('%s', (_, patch, height) => {
    expect(paletteWindowSize({ ...base, ...patch })).toEqual({ width: 432, height });
  });
});

it.each<[unknown, unknown, { x: number; y: number }]>([
  [100.4, 200.6, { x: 100, y: 201 }],
  [-30, -1, { x: 0, y: 0 }],
  // a second monitor to the right stays reachable: no bound from this window's own screen
  [5000, 1400, { x: 5000, y: 1400 }],
  ['12', null, { x: 0, y: 0 }],
])('icon position of (%j, %j)', (x, y, expected) => {
  expect(iconPosition(x, y)).toEqual(expected);
});

describe('hover around the icon (centre at 26, 26 in its 52 px wrapper)', () => {
  it.each<[boolean, number, number, boolean]>([
    [false, 26, 26, true],
    [false, 26 + 16, 26, true],
    [false, 26 + 17, 26, false],
    [false, 26 + 12, 26 + 12, false], // inside the box, outside the radius
    [true, 26 + 12, 26 + 12, true],
    [true, 26 + 20, 26, true], // the box grown by 2 px
    [true, 26 + 21, 26, false],
  ])('hovered %s at (%d, %d) -> %s', (was, x, y, now) => {
    expect(nextHover(was, x, y)).toBe(now);
  });
});

it.each<[number, number, boolean]>([
  [4, 0, false],
  [0, -4, false],
  [3, 3, true],
  [5, 0, true],
])('press moved (%d, %d) is a drag: %s', (dx, dy, drag) => {
  expect(isDrag(dx, dy)).toBe(drag);
});
