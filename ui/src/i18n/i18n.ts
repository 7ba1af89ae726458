// The translation library of every window: set-up, document language and direction, and the
// language switch that reaches every window and the core.
import i18next, { type i18n as I18n, type Resource } from 'i18next';
import { getI18n, initReactI18next } from 'react-i18next';
import { hasCore, invokeCommand, emitEvent, subscribeEvent } from '../core/bridge';
import { UiLanguages, textDirection } from './languages';
import { markTablePhrases } from './phrases';

export type TranslationTable = Record<string, unknown>;

// The tables travel as JSON text and are parsed on first use: every window's page runs the whole
// bundle, and most read one or two of them.
const sources = import.meta.glob<string>('../locales/*.json', { eager: true, query: '?raw', import: 'default' });

/** A record whose property `key` is `make()`, made on first read only. */
function defineLazy<T>(target: Record<string, T>, key: string, make: () => T): void {
  let made: T | undefined;
  Object.defineProperty(target, key, { enumerable: true, get: () => (made ??= make()) });
}

function tablesFrom(found: Record<string, string>): Record<string, TranslationTable> {
  const byCode = new Map<string, string>();
  for (const [path, text] of Object.entries(found)) {
    const code = path.slice(path.lastIndexOf('/') + 1, -'.json'.length);
    byCode.set(code, text);
  }
  // In the order of the language table; a table that does not exist yet is simply absent.
  const tables: Record<string, TranslationTable> = {};
  for (const { code } of UiLanguages) {
    const text = byCode.get(code);
    if (text === undefined) continue;
    // Japanese labels break between phrases only (see phrases.ts).
    const parse = code === 'ja' ? () => markTablePhrases(JSON.parse(text) as TranslationTable) : () => JSON.parse(text) as TranslationTable;
    defineLazy(tables, code, parse);
  }
  return tables;
}

/** The translation tables that exist, keyed by language code; each is parsed when first read. */
export const translationTables: Readonly<Record<string, TranslationTable>> = tablesFrom(sources);

/**
 * A translation library instance on `tables`, switched to `lng`, ready synchronously. It becomes
 * the instance that react-i18next's hooks use outside a provider.
 */
export function createI18n(lng: string, tables: Readonly<Record<string, TranslationTable>> = translationTables): I18n {
  // The library reads a language's table when that language is used, not before.
  const resources: Resource = {};
  for (const code of Object.keys(tables)) defineLazy(resources, code, () => ({ translation: tables[code] ?? {} }));
  const instance = i18next.createInstance();
  instance.use(initReactI18next);
  instance
    .init({
      lng,
      fallbackLng: 'en',
      resources,
      ns: ['translation'],
      defaultNS: 'translation',
      load: 'currentOnly', // a code without a table of its own reads English, not a relative's table
      keySeparator: '.',
      nsSeparator: false,
      interpolation: { escapeValue: false }, // React escapes every text it renders
      returnNull: false,
      initAsync: false,
    })
    .catch((reason: unknown) => console.error('[i18n] init failed:', reason));
  return instance;
}

/** Sets the root element's `lang` and `dir` for `code`. */
export function applyDocumentLanguage(code: string, doc: Document = document): void {
  doc.documentElement.lang = code;
  doc.documentElement.dir = textDirection(code);
}

/**
 * Language start-up of a window: the library on the stored language, `lang`/`dir` following
 * every switch, the core told the locale, and "language-changed" followed. Returns the
 * instance and a function that stops following the event.
 */
export function startLanguage(
  lng: string,
  options: { doc?: Document; tables?: Readonly<Record<string, TranslationTable>> } = {},
): { i18n: I18n; stop: () => void } {
  const doc = options.doc ?? document;
  const instance = createI18n(lng, options.tables);
  instance.on('languageChanged', (code: string) => applyDocumentLanguage(code, doc));
  applyDocumentLanguage(instance.language ?? lng, doc);
  let stop = () => {};
  if (hasCore()) {
    invokeCommand('set_locale', { locale: lng }).catch(() => {});
    stop = subscribeEvent<unknown>('language-changed', ({ payload }) => {
      const locale = (payload as { locale?: unknown } | null)?.locale;
      if (typeof locale === 'string' && locale !== '') void instance.changeLanguage(locale);
    });
  }
  return { i18n: instance, stop };
}

/**
 * Switches this window, then the core, then every other window to `code`. Callers store the
 * choice first. Failures of the core call and of the event are ignored.
 */
export async function changeUiLanguage(code: string, instance: I18n = getI18n()): Promise<void> {
  await instance.changeLanguage(code);
  if (!hasCore()) return;
  try {
    await invokeCommand('set_locale', { locale: code });
  } catch {
    // the interface language changes regardless
  }
  try {
    await emitEvent('language-changed', { locale: code });
  } catch {
    // the other windows catch up at their next start
  }
}
