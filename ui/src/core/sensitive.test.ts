import { describe, expect, it } from 'vitest';
import cases from './sensitive-cases.json';
import {
  PATTERN_ROWS,
  SENSITIVE_PREVIEW,
  SensitivePatterns,
  anyMatches,
  historyPreview,
  isSensitive,
  isSensitiveInSlices,
  regexFlags,
  sensitiveSlices,
} from './sensitive';

/** One entry of the case table shared with the core's test. */
interface Case {
  name: string;
  text?: string;
  prefix?: string;
  repeat?: string;
  times?: number;
  suffix?: string;
  forms?: string[]; // each form with "%s" replaced by each value
  values?: string[];
  sensitive: boolean; // the core's answer
  ui?: boolean; // the interface's answer where the engines differ by design
  row?: string;
}

const table = (cases as Case[]).flatMap((c) =>
  c.forms === undefined
    ? [c]
    : c.forms.flatMap((form) =>
        (c.values ?? []).map((value) => {
          const text = form.split('%s').join(value);
          return { ...c, name: `${c.name}: ${text}`, text };
        }),
      ),
);

function caseText(c: Case): string {
  if (c.text !== undefined) return c.text;
  return (c.prefix ?? '') + (c.repeat ?? '').repeat(c.times ?? 0) + (c.suffix ?? '');
}

describe('sensitive-text table', () => {
  it('compiles every row with its flags, in table order', () => {
    expect(SensitivePatterns).toHaveLength(PATTERN_ROWS.length);
    PATTERN_ROWS.forEach((row, i) => {
      expect(SensitivePatterns[i]?.source).toBe(new RegExp(row.pattern, 'u').source);
      expect(SensitivePatterns[i]?.flags).toBe(row.flags === 'i' ? 'iu' : 'u');
    });
  });

  it('has 21 rows with unique kebab-case ids', () => {
    const ids = PATTERN_ROWS.map((row) => row.id);
    expect(ids).toHaveLength(21);
    expect(new Set(ids).size).toBe(ids.length);
    for (const id of ids) expect(id).toMatch(/^[a-z0-9]+(?:-[a-z0-9]+)*$/);
  });
});

describe('isSensitive on the shared case table', () => {
  it.each(table.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const text = caseText(c);
    expect(isSensitive(text)).toBe(c.ui ?? c.sensitive);
    if (c.row !== undefined) {
      const index = PATTERN_ROWS.findIndex((row) => row.id === c.row);
      expect(index).toBeGreaterThanOrEqual(0);
      expect(SensitivePatterns[index]?.test(text)).toBe(true);
    }
  });

  it('differs from the core only on non-ASCII text, where a case says so', () => {
    const divergent = table.filter((c) => c.ui !== undefined);
    expect(divergent.length).toBeGreaterThan(0);
    for (const c of divergent) {
      expect(c.ui).not.toBe(c.sensitive);
      expect(caseText(c)).toMatch(/[^\x00-\x7f]/);
    }
  });
});

describe('matching', () => {
  it.each([
    ['', 'u'],
    ['i', 'iu'],
    ['xi', 'iu'],
    ['I', 'u'],
    ['gm', 'u'],
  ])('flags %j become %j', (flags, expected) => {
    expect(regexFlags(flags)).toBe(expected);
  });

  it('counts a failing search as a match', () => {
    const failing = {
      test() {
        throw new RangeError('Maximum call stack size exceeded');
      },
    } as unknown as RegExp;
    expect(anyMatches([/nope/u, failing], 'plain text')).toBe(true);
    expect(anyMatches([/nope/u], 'plain text')).toBe(false);
  });

  it('keeps no state between calls', () => {
    const key = 'AKIAIOSFODNN7EXAMPLE';
    expect([isSensitive(key), isSensitive(key), isSensitive(key)]).toEqual([true, true, true]);
  });
});

describe('isSensitive in slices', () => {
  const filler = (units: number) => 'lorem ipsum dolor '.repeat(Math.ceil(units / 18)).slice(0, units);

  it.each([
    ['short: one slice', 'a b c', [[0, 5]]],
    ['cut after white space, overlapping the next', `${'x'.repeat(10)} ${'y'.repeat(10)} ${'z'.repeat(10)} w`, [[0, 21], [11, 32], [22, 34]]],
    ['no white space: one slice', 'x'.repeat(50), [[0, 50]]],
  ])('%s', (_, text, slices) => {
    expect(sensitiveSlices(text, 8, 4)).toEqual(slices);
  });

  // Each sensitive case placed at every offset around the cuts of 64-unit slices.
  const secrets = table
    .filter((c) => (c.ui ?? c.sensitive) && caseText(c).length < 60 && !/^\s|\s$/.test(caseText(c)))
    .map((c) => [c.name, caseText(c)] as const);
  it.each(secrets)('finds %s wherever the cuts fall', async (_, secret) => {
    for (let offset = 40; offset < 140; offset += 7) {
      const text = `${filler(offset)} ${secret} ${filler(200)}`;
      expect(await isSensitiveInSlices(text, () => false, 64, 64), `offset ${offset}`).toBe(isSensitive(text));
    }
  });

  it('agrees with the whole-text answer on clean text and stops when cancelled', async () => {
    const text = filler(5_000);
    expect(await isSensitiveInSlices(text, () => false, 256, 64)).toBe(false);
    expect(await isSensitiveInSlices(`${text} password: hunter22`, () => true, 256, 64)).toBeNull();
  });
});

describe('historyPreview', () => {
  const letters = (n: number) => 'abcdefghij'.repeat(Math.ceil(n / 10)).slice(0, n);
  it.each([
    ['sensitive text is hidden', 'AKIAIOSFODNN7EXAMPLE', true, SENSITIVE_PREVIEW],
    ['short text is unchanged, spaces kept', '  hello  ', false, '  hello  '],
    ['180 units are unchanged', ` ${letters(178)} `, false, ` ${letters(178)} `],
    ['181 units are cut to 180 and trimmed', ` ${letters(178)} x`, false, `${letters(178)}...`],
    ['a space at unit 180 is trimmed', `${letters(179)} tail`, false, `${letters(179)}...`],
    ['a pair across the cut is left out', `${letters(179)}😀tail`, false, `${letters(179)}...`],
    ['a pair before the cut is kept', `${letters(178)}😀tail`, false, `${letters(178)}😀...`],
  ])('%s', (_name, text, sensitive, expected) => {
    expect(historyPreview(text, sensitive)).toBe(expected);
  });
});
