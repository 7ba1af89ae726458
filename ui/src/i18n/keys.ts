// The translation keys are those of the English table: `t()` with any other key fails to compile.
import type { ParseKeys, TFunction } from 'i18next';
import type en from '../locales/en.json';

declare module 'i18next' {
  interface CustomTypeOptions {
    defaultNS: 'translation';
    resources: { translation: typeof en };
  }
}

/** A key of the English table (plural keys without their `_one`/`_other` suffix). */
export type TranslationKey = ParseKeys;

/** react-i18next's `t`, typed by the English table. */
export type Translate = TFunction;
