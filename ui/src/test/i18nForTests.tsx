import type { i18n as I18n } from 'i18next';
import type { ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { createI18n, translationTables } from '../i18n/i18n';
import { statusText, type StatusLine } from '../i18n/statusLine';

/** Renders children with the real English table (and the other registered ones). */
export function WithI18n({ children, lng = 'en' }: { children: ReactNode; lng?: string }) {
  return <I18nextProvider i18n={createI18n(lng, translationTables)}>{children}</I18nextProvider>;
}

/** The English text of a dotted key in the registered table. */
export function english(key: string): string {
  let node: unknown = translationTables.en;
  for (const part of key.split('.')) node = (node as Record<string, unknown> | undefined)?.[part];
  if (typeof node !== 'string') throw new Error(`no English text for ${key}`);
  return node;
}

/** `t` of an instance on a test's own tables, whose keys are not the English table's. */
export function untypedT(i18n: I18n): (key: string, options?: Record<string, unknown>) => string {
  return i18n.t as unknown as (key: string, options?: Record<string, unknown>) => string;
}

const englishInstance = createI18n('en', translationTables);

/** A status line as the footer shows it in English. */
export function englishStatus(status: StatusLine): string {
  return statusText(status, englishInstance.t);
}
