import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from '../core/bridge';
import { installFakeCore, removeFakeCore, handlerCount } from '../test/fakeCore';
import { untypedT } from '../test/i18nForTests';
import { UiLanguages } from './languages';
import { changeUiLanguage, createI18n, startLanguage, translationTables } from './i18n';

const TABLES = {
  en: { common: { ok: 'OK' }, overlay: { inline: { character_one: '{{count}} character', character_other: '{{count}} characters' } }, only: { en: 'English only' } },
  de: { common: { ok: 'OK-de' }, overlay: { inline: { character_one: '{{count}} Zeichen', character_other: '{{count}} Zeichen (viele)' } } },
  ar: { common: { ok: 'موافق' } },
  fr: { overlay: { inline: { character_one: '{{count}} caractère', character_other: '{{count}} caractères' } } },
  ru: {
    overlay: { inline: { character_one: 'one', character_few: 'few', character_many: 'many', character_other: 'other' } },
  },
};
const root = document.documentElement;

// The real bridge, watched: a test can see whether a command was called or a listener registered.
vi.mock('../core/bridge', { spy: true });

beforeEach(() => {
  root.removeAttribute('lang');
  root.removeAttribute('dir');
});
afterEach(() => {
  removeFakeCore();
  vi.clearAllMocks();
});

it('parses a table only when a window uses its language', async () => {
  vi.resetModules();
  const parse = vi.spyOn(JSON, 'parse');
  try {
    const fresh = await import('./i18n');
    const tableTexts = () => parse.mock.calls.filter(([text]) => typeof text === 'string' && text.length > 10_000).length;
    expect(tableTexts()).toBe(0);
    const i18n = fresh.createI18n('de');
    expect(i18n.t('common.cancel')).toBe((fresh.translationTables.de?.common as Record<string, string>).cancel);
    expect(tableTexts()).toBe(1); // German holds the key: English stays unread
    await i18n.changeLanguage('fr');
    expect(i18n.t('common.cancel')).toBe((fresh.translationTables.fr?.common as Record<string, string>).cancel);
    expect(tableTexts()).toBe(2);
    expect(untypedT(i18n)('no.such.key')).toBe('no.such.key'); // the fallback is read when needed
    expect(tableTexts()).toBe(3);
  } finally {
    parse.mockRestore();
  }
});

it('registers only tables of interface languages, English among them', () => {
  const codes = UiLanguages.map((l) => l.code);
  expect(Object.keys(translationTables).every((c) => codes.includes(c))).toBe(true);
  expect(Object.keys(translationTables)).toContain('en');
});

describe('lookups', () => {
  it.each([
    ['de', 'common.ok', undefined, 'OK-de'],
    ['de', 'only.en', undefined, 'English only'], // missing key: English
    ['xx', 'common.ok', undefined, 'OK'], // no table: English
    ['ar-EG', 'common.ok', undefined, 'OK'], // a code without its own table reads English
    ['de', 'missing.key', undefined, 'missing.key'],
    ['en', 'overlay.inline.character', 1, '1 character'],
    ['en', 'overlay.inline.character', 0, '0 characters'],
    ['fr', 'overlay.inline.character', 0, '0 caractère'],
    ['fr', 'overlay.inline.character', 1000000, '1000000 characters'], // fr "many" missing: English form
    ['ru', 'overlay.inline.character', 21, 'one'],
    ['ru', 'overlay.inline.character', 3, 'few'],
    ['ru', 'overlay.inline.character', 11, 'many'],
  ])('%s %s (count %s) -> %s', (lng, key, count, text) => {
    const t = untypedT(createI18n(lng, TABLES));
    expect(count === undefined ? t(key) : t(key, { count })).toBe(text);
  });

  it('takes only keys of the English table (checked by the type check)', () => {
    const i18n = createI18n('en');
    expect(i18n.t('common.ok')).toBe('OK');
    expect(i18n.t('overlay.inline.character', { count: 2 })).toBe('characters'); // a plural key by its base
    // @ts-expect-error: a key the English table lacks does not compile
    expect(i18n.t('common.nope')).toBe('common.nope');
  });

  it('inserts values unescaped (React escapes the text)', () => {
    const t = untypedT(createI18n('en', { en: { x: 'from {{app}}' } }));
    expect(t('x', { app: '<b>&' })).toBe('from <b>&');
  });
});

describe('startLanguage', () => {
  it('sets lang and dir now and on every switch', async () => {
    const { i18n } = startLanguage('ar', { tables: TABLES });
    expect([root.lang, root.dir]).toEqual(['ar', 'rtl']);
    await i18n.changeLanguage('de');
    expect([root.lang, root.dir]).toEqual(['de', 'ltr']);
    await i18n.changeLanguage('fa');
    expect([root.lang, root.dir]).toEqual(['fa', 'rtl']);
  });

  it('without the core: no command, no listener and no event, at start or on a switch', async () => {
    const { i18n, stop } = startLanguage('de', { tables: TABLES });
    await changeUiLanguage('ar', i18n);
    expect([i18n.language, root.lang, root.dir]).toEqual(['ar', 'ar', 'rtl']);
    expect(bridge.invokeCommand).not.toHaveBeenCalled();
    expect(bridge.subscribeEvent).not.toHaveBeenCalled();
    expect(bridge.listenEvent).not.toHaveBeenCalled();
    expect(bridge.emitEvent).not.toHaveBeenCalled();
    stop();
  });

  it('tells the core the start language and follows "language-changed"', async () => {
    const core = installFakeCore(async () => {
      throw 'refused'; // a rejection of set_locale is ignored
    });
    const { i18n, stop } = startLanguage('ja', { tables: TABLES });
    expect(core.invoke).toHaveBeenCalledWith('set_locale', { locale: 'ja' });
    await vi.waitFor(() => expect(handlerCount(core, 'language-changed')).toBe(1));
    for (const ignored of [{}, { locale: '' }, { locale: 5 }, null, 'de']) core.deliver('language-changed', ignored);
    expect(i18n.language).toBe('ja');
    core.deliver('language-changed', { locale: 'ar' });
    await vi.waitFor(() => expect(i18n.language).toBe('ar'));
    expect(root.dir).toBe('rtl');
    expect(core.invoke).toHaveBeenCalledTimes(1); // a receiver does not call set_locale
    stop();
  });
});

describe('changeUiLanguage', () => {
  it('switches, then tells the core, then every window', async () => {
    const core = installFakeCore();
    const order: string[] = [];
    core.invoke.mockImplementation(async (command, args) => {
      order.push(`${command} ${JSON.stringify(args)} lang=${root.lang}`);
      return null;
    });
    const emit = core.emit.bind(core);
    core.emit = async (event, payload) => {
      order.push(`emit ${event} ${JSON.stringify(payload)}`);
      return emit(event, payload);
    };
    const i18n = createI18n('en', TABLES);
    i18n.on('languageChanged', (code: string) => (root.lang = code));
    await changeUiLanguage('de', i18n);
    expect(order).toEqual(['set_locale {"locale":"de"} lang=de', 'emit language-changed {"locale":"de"}']);
  });

  it('survives a failing core and event', async () => {
    const core = installFakeCore(async () => {
      throw 'no';
    });
    core.emit = async () => {
      throw 'no';
    };
    const i18n = createI18n('en', TABLES);
    await expect(changeUiLanguage('de', i18n)).resolves.toBeUndefined();
    expect(i18n.language).toBe('de');
  });
});
