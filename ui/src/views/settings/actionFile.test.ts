import { describe, expect, it } from 'vitest';
import { english } from '../../test/i18nForTests';
import { actionExport, mergeImportedActions, parseActionImport } from './actionFile';

const entry = (label: string) => ({ label, instructions: `${label} instructions` });

describe('importing actions', () => {
  it.each([
    ['not JSON', '{"version":1,', 'status.importFailedJson'],
    ['version 2', JSON.stringify({ version: 2, actions: { shorten: entry('Shorter') } }), 'status.importFailedFormat'],
    ['version "1"', JSON.stringify({ version: '1', actions: { shorten: entry('Shorter') } }), 'status.importFailedFormat'],
    ['actions missing', JSON.stringify({ version: 1 }), 'status.importFailedFormat'],
    ['actions a list', JSON.stringify({ version: 1, actions: [entry('Shorter')] }), 'status.importFailedFormat'],
    ['a list at the top', JSON.stringify([1]), 'status.importFailedFormat'],
    ['actions empty', JSON.stringify({ version: 1, actions: {} }), 'status.importFailedEmpty'],
    ['only entry without instructions', JSON.stringify({ version: 1, actions: { shorten: { label: 'Shorter' } } }), 'status.importFailedFormat'],
    ['only a prototype key', '{"version":1,"actions":{"__proto__":{"label":"x","instructions":"y"}}}', 'status.importFailedFormat'],
  ])('%s is refused with its text', (_, text, key) => {
    const outcome = parseActionImport(text);
    expect(outcome.ok).toBe(false);
    if (!outcome.ok) expect(english(outcome.failure)).toBe(english(key));
  });

  it('keeps text label and instructions only, skips malformed entries and prototype keys', () => {
    const text =
      '{"version":1,"actions":{' +
      '"__proto__":{"label":"Polluted","instructions":"x"},' +
      '"constructor":{"label":"Ctor","instructions":"x"},' +
      '"prototype":{"label":"Proto","instructions":"x"},' +
      '"shorten":{"label":"Shorter","instructions":"Cut it.","icon":"evil"},' +
      '"summarize":{"label":3,"instructions":"x"},' +
      '"my_action":{"label":"Mine","instructions":"Do mine."}}}';
    const outcome = parseActionImport(text);
    expect(outcome).toEqual({
      ok: true,
      count: 2,
      actions: { shorten: { label: 'Shorter', instructions: 'Cut it.' }, my_action: { label: 'Mine', instructions: 'Do mine.' } },
    });
    if (!outcome.ok) return;
    const merged = mergeImportedActions({ expand: entry('Longer') }, outcome.actions);
    expect(Object.getPrototypeOf(merged)).toBe(Object.prototype);
    expect(Object.keys(merged)).toEqual(['expand', 'shorten', 'my_action']);
    expect(({} as Record<string, unknown>).label).toBeUndefined();
  });

  it('lays imported entries over the stored ones and keeps the rest', () => {
    const merged = mergeImportedActions({ expand: entry('Longer'), shorten: entry('Short') }, { shorten: entry('Shorter'), custom: entry('C') });
    expect(merged).toEqual({ expand: entry('Longer'), shorten: entry('Shorter'), custom: entry('C') });
  });
});

describe('exporting actions', () => {
  it('names the file after the UTC date and writes the whole map indented by two spaces', () => {
    // 00:30 on 2 March in UTC+1, still 1 March in UTC.
    const now = new Date('2026-03-01T23:30:00.250Z');
    const actions = { shorten: entry('Shorter'), custom: entry('C') };
    const { fileName, contents } = actionExport(actions, now);
    expect(fileName).toBe('parvelin-actions-2026-03-01.json');
    expect(contents).toBe(
      [
        '{',
        '  "version": 1,',
        '  "exportedAt": "2026-03-01T23:30:00.250Z",',
        '  "actions": {',
        '    "shorten": {',
        '      "label": "Shorter",',
        '      "instructions": "Shorter instructions"',
        '    },',
        '    "custom": {',
        '      "label": "C",',
        '      "instructions": "C instructions"',
        '    }',
        '  }',
        '}',
      ].join('\n'),
    );
    expect(parseActionImport(contents)).toEqual({ ok: true, count: 2, actions });
  });
});
