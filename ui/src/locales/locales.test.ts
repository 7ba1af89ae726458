// The 21 translation tables: same keys as English (plural forms per language), same
// placeholders, product names kept, plain non-empty texts; and the plural form each
// language picks for a count.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import i18next from 'i18next';
import { describe, expect, it } from 'vitest';
import { untypedT } from '../test/i18nForTests';

const DIR = import.meta.dirname;

/** Interface languages, in the order their tables are registered. */
const CODES = [
  'en', 'nl', 'de', 'zh', 'es', 'pt-PT', 'pt-BR', 'ru', 'ja', 'fr', 'hi',
  'ko', 'it', 'tr', 'pl', 'id', 'vi', 'th', 'uk', 'ar', 'fa',
] as const;
type Code = (typeof CODES)[number];

/** Plural forms each table carries. */
const DEFAULT_FORMS = ['one', 'other'];
const SLAVIC_FORMS = ['one', 'few', 'many', 'other'];
const FORMS: Partial<Record<Code, string[]>> = {
  ru: SLAVIC_FORMS,
  pl: SLAVIC_FORMS,
  uk: SLAVIC_FORMS,
  ar: ['zero', 'one', 'two', 'few', 'many', 'other'],
};
const formsOf = (code: Code): string[] => FORMS[code] ?? DEFAULT_FORMS;

/** Languages whose `many` (round millions) is left to the English form by design. */
const MANY_FROM_ENGLISH: readonly Code[] = ['es', 'pt-PT', 'pt-BR', 'fr', 'it'];

const KEY_COUNT = 548;
const KEY_COUNTS: Partial<Record<Code, number>> = { ru: 550, pl: 550, uk: 550, ar: 552 };

/** Names written in Latin letters in every table wherever English has them. */
const NAMES = ['Tolmar Parvelin', 'Tolmar Studio', 'Parvelin', 'OpenAI', 'Anthropic', 'Ollama'];

/** Leaf key → text of a table; throws on anything but nested objects with string leaves. */
function flatten(tree: unknown, prefix = '', out = new Map<string, string>()): Map<string, string> {
  if (typeof tree !== 'object' || tree === null || Array.isArray(tree)) {
    throw new Error(`${prefix || 'the table'} is not an object`);
  }
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix + name;
    if (typeof value === 'string') out.set(key, value);
    else flatten(value, `${key}.`, out);
  }
  return out;
}

const cache = new Map<Code, Map<string, string>>();
function table(code: Code): Map<string, string> {
  const hit = cache.get(code);
  if (hit) return hit;
  const file = join(DIR, `${code}.json`);
  if (!existsSync(file)) throw new Error(`ui/src/locales/${code}.json is missing`);
  const flat = flatten(JSON.parse(readFileSync(file, 'utf8')) as unknown);
  cache.set(code, flat);
  return flat;
}

const PLURAL = /_(zero|one|two|few|many|other)$/;
const PLACEHOLDER = /\{\{([^{}]*)\}\}/g;
const placeholders = (text: string): string[] => [...text.matchAll(PLACEHOLDER)].map((m) => m[1] ?? '').sort();

/** English base keys with plural forms. */
function pluralBases(): Set<string> {
  return new Set([...table('en').keys()].filter((k) => PLURAL.test(k)).map((k) => k.replace(PLURAL, '')));
}

/** The keys a language's table must hold: English's, plural forms replaced by the language's. */
function expectedKeys(code: Code): string[] {
  const bases = pluralBases();
  const keys = [...table('en').keys()].filter((k) => !(PLURAL.test(k) && bases.has(k.replace(PLURAL, ''))));
  for (const base of bases) for (const form of formsOf(code)) keys.push(`${base}_${form}`);
  return keys.sort();
}

/** The English text a key of another table is measured against (plural forms: English `_other`). */
function englishFor(key: string): string {
  const en = table('en');
  const direct = en.get(key);
  if (direct !== undefined && !PLURAL.test(key)) return direct;
  const other = en.get(key.replace(PLURAL, '_other'));
  if (other === undefined) throw new Error(`no English text for ${key}`);
  return other;
}

describe('the locale folder', () => {
  it('holds no table for a language outside the 21', () => {
    const extra = readdirSync(DIR)
      .filter((f) => f.endsWith('.json'))
      .map((f) => f.slice(0, -'.json'.length))
      .filter((c) => !(CODES as readonly string[]).includes(c));
    expect(extra).toEqual([]);
  });

  it('English has the 535 keys, every plural text with its `_one` and `_other` forms', () => {
    const en = table('en');
    expect(en.size).toBe(KEY_COUNT);
    for (const base of pluralBases()) {
      expect([...en.keys()].filter((k) => k.replace(PLURAL, '') === base && PLURAL.test(k)).sort()).toEqual(
        [`${base}_one`, `${base}_other`],
      );
    }
  });
});

describe.each(CODES)('%s.json', (code) => {
  it('has exactly the keys of English, with the plural forms of the language', () => {
    const actual = new Set(table(code).keys());
    const expected = expectedKeys(code);
    const missing = expected.filter((k) => !actual.has(k));
    const extra = [...actual].filter((k) => !expected.includes(k)).sort();
    expect({ missing, extra }).toEqual({ missing: [], extra: [] });
    expect(actual.size).toBe(KEY_COUNTS[code] ?? KEY_COUNT);
  });

  it('has plain, non-empty texts', () => {
    const bad = [...table(code)].filter(([, text]) => text.trim() === '' || /[\r\n]/.test(text) || /<\/?[a-z!]/i.test(text));
    expect(bad.map(([key]) => key)).toEqual([]);
  });

  it('has the placeholders of the English text of each key, and no stray braces', () => {
    const wrong: string[] = [];
    for (const [key, text] of table(code)) {
      const want = placeholders(englishFor(key));
      const got = placeholders(text);
      const rest = text.replace(PLACEHOLDER, '');
      if (JSON.stringify(got) !== JSON.stringify(want) || rest.includes('{{') || rest.includes('}}')) {
        wrong.push(`${key}: ${JSON.stringify(got)} (English ${JSON.stringify(want)})`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it('keeps the product and maker names in Latin letters', () => {
    const lost: string[] = [];
    for (const [key, text] of table(code)) {
      for (const name of NAMES) if (englishFor(key).includes(name) && !text.includes(name)) lost.push(`${key}: ${name}`);
    }
    expect(lost).toEqual([]);
  });

  // English is the table the others are measured against.
  if (code !== 'en') {
    it('is translated, not a copy of English', () => {
      const same = [...table(code)].filter(([key, text]) => text === englishFor(key)).length;
      expect(same, `${same} texts equal the English ones`).toBeLessThan(table(code).size / 4);
    });
  }
});

describe('plural forms', () => {
  it.each(CODES)('%s carries a form for every plural category of the language', (code) => {
    const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories as string[];
    const needed = categories.filter((c) => !(c === 'many' && MANY_FROM_ENGLISH.includes(code)));
    expect(needed.filter((c) => !formsOf(code).includes(c))).toEqual([]);
  });

  // count → the form chosen; "en:<form>" means the English table's form.
  const CASES: Record<Code, Array<[number, string]>> = {
    en: [[1, 'one'], [0, 'other'], [2, 'other']],
    nl: [[1, 'one'], [0, 'other'], [2, 'other']],
    de: [[1, 'one'], [0, 'other'], [2, 'other']],
    zh: [[0, 'other'], [1, 'other'], [2, 'other']],
    es: [[1, 'one'], [0, 'other'], [2, 'other'], [1_000_000, 'en:other']],
    'pt-PT': [[1, 'one'], [0, 'other'], [2, 'other'], [1_000_000, 'en:other']],
    'pt-BR': [[1, 'one'], [0, 'one'], [2, 'other'], [1_000_000, 'en:other']],
    ru: [[1, 'one'], [21, 'one'], [101, 'one'], [2, 'few'], [4, 'few'], [22, 'few'], [24, 'few'],
      [0, 'many'], [5, 'many'], [11, 'many'], [20, 'many'], [25, 'many'], [1.5, 'other']],
    ja: [[0, 'other'], [1, 'other'], [2, 'other']],
    fr: [[0, 'one'], [1, 'one'], [2, 'other'], [1_000_000, 'en:other']],
    hi: [[0, 'one'], [1, 'one'], [2, 'other']],
    ko: [[0, 'other'], [1, 'other'], [2, 'other']],
    it: [[1, 'one'], [0, 'other'], [2, 'other'], [1_000_000, 'en:other']],
    tr: [[1, 'one'], [0, 'other'], [2, 'other']],
    pl: [[1, 'one'], [2, 'few'], [4, 'few'], [22, 'few'], [24, 'few'], [0, 'many'], [5, 'many'],
      [12, 'many'], [21, 'many'], [25, 'many'], [101, 'many'], [1.5, 'other']],
    id: [[0, 'other'], [1, 'other'], [2, 'other']],
    vi: [[0, 'other'], [1, 'other'], [2, 'other']],
    th: [[0, 'other'], [1, 'other'], [2, 'other']],
    uk: [[1, 'one'], [21, 'one'], [101, 'one'], [2, 'few'], [4, 'few'], [22, 'few'], [24, 'few'],
      [0, 'many'], [5, 'many'], [11, 'many'], [20, 'many'], [25, 'many'], [1.5, 'other']],
    ar: [[0, 'zero'], [1, 'one'], [2, 'two'], [3, 'few'], [10, 'few'], [11, 'many'], [99, 'many'],
      [100, 'other'], [101, 'other'], [102, 'other']],
    fa: [[0, 'one'], [1, 'one'], [2, 'other']],
  };

  it.each(CODES)('%s picks the form of its rules through i18next', async (code) => {
    // Each form's text names the form, so the text shows which one was chosen.
    const forms = (lang: string, list: string[]) =>
      Object.fromEntries(list.map((f) => [`unit_${f}`, lang === 'en' ? `en:${f}` : f]));
    const resources: Record<string, { translation: Record<string, string> }> = {
      en: { translation: forms('en', DEFAULT_FORMS) },
    };
    if (code !== 'en') resources[code] = { translation: forms(code, formsOf(code)) };
    const i18n = i18next.createInstance();
    await i18n.init({
      lng: code,
      fallbackLng: 'en',
      resources,
      keySeparator: '.',
      nsSeparator: false,
      interpolation: { escapeValue: false },
    });
    const t = untypedT(i18n);
    const chosen = CASES[code].map(([count]) => [count, t('unit', { count })]);
    expect(chosen).toEqual(CASES[code].map(([count, form]) => [count, code === 'en' ? `en:${form}` : form]));
  });
});
