import { describe, expect, it } from 'vitest';
import { clipboardReadStatusKey, pageRefusal, utf8Length } from './saveRules';

const on = { historyEnabled: true, minCopiedTextLength: 10, avoidDuplicates: true };

describe('pageRefusal, in rule order', () => {
  it.each([
    ['history off wins over everything', { ...on, historyEnabled: false }, 'hi', 'hi', 'history disabled'],
    ['too short after trimming', on, '   hello   ', undefined, 'too short (<10)'],
    ['one short of the minimum after trimming', on, ' 123456789 ', undefined, 'too short (<10)'],
    ['at the minimum after trimming', on, ' 1234567890 ', undefined, null],
    ['length in UTF-16 units', on, '😀😀😀😀😀', undefined, null],
    ['oversized', { ...on, minCopiedTextLength: 0 }, 'x'.repeat(102_401), undefined, 'oversized (102401 bytes)'],
    ['oversized, in UTF-8 bytes', { ...on, minCopiedTextLength: 0 }, 'ж'.repeat(102_401), undefined, 'oversized (204802 bytes)'],
    ['at the limit', { ...on, minCopiedTextLength: 0 }, 'x'.repeat(102_400), undefined, null],
    ['equal to the newest row', on, 'the newest row text', 'the newest row text', 'duplicate'],
    ['dedupe off', { ...on, avoidDuplicates: false }, 'the newest row text', 'the newest row text', null],
  ] as const)('%s', (_, settings, text, newest, expected) => {
    expect(pageRefusal(text, settings, newest, null)).toBe(expected);
  });

  it('equal to the card text loaded into the input is a duplicate', () => {
    expect(pageRefusal('an older card text', on, 'newest', 'an older card text')).toBe('duplicate');
  });
});

it.each([
  ['clipboard error: The clipboard contents were NOT available in the requested format', 'status.clipboardEmptyOrNonText'],
  ['clipboard error: Clipboard is empty', 'status.clipboardEmptyOrNonText'],
  ['clipboard error: timed out', 'status.clipboardReadFailed'],
])('read failure %s -> %s', (failure, key) => {
  expect(clipboardReadStatusKey(failure)).toBe(key);
});

it.each([
  ['', 0],
  ['abc', 3],
  ['é ж', 5],
  ['中文', 6],
  ['😀', 4],
])('utf8Length(%j) = %i, as the core counts', (text, bytes) => {
  expect(utf8Length(text)).toBe(bytes);
  expect(new TextEncoder().encode(text).length).toBe(bytes);
});
