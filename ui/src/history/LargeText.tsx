import { FileText } from 'lucide-react';
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { MAX_TEXT_UNITS, utf8Length } from './saveRules';

/**
 * Longer texts are not laid out (a megabyte in a text box or a block takes the page seconds and
 * the shared web process its memory); their owner keeps them whole for actions and copies.
 */
export const SHOWN_TEXT_UNITS = MAX_TEXT_UNITS;

export function isLargeText(text: string): boolean {
  return text.length > SHOWN_TEXT_UNITS;
}

/** A byte count in the locale's kilobytes or megabytes. */
export function formatByteSize(bytes: number, locale: string): string {
  const mega = bytes >= 1_000_000;
  return new Intl.NumberFormat(locale, {
    style: 'unit',
    unit: mega ? 'megabyte' : 'kilobyte',
    unitDisplay: 'short',
    maximumFractionDigits: 1,
  }).format(bytes / (mega ? 1_000_000 : 1_000));
}

/** What stands in for a large text: its size and what happens to it. */
export function LargeTextNotice({ text, kind, className }: { text: string; kind: 'input' | 'result'; className?: string }) {
  const { t, i18n } = useTranslation();
  const size = useMemo(() => formatByteSize(utf8Length(text), i18n.language), [text, i18n.language]);
  return (
    <p className={className ? `${className} largeInput` : 'largeInput'} role="note">
      <FileText size={16} aria-hidden />
      {t(kind === 'input' ? 'panel.largeInput' : 'panel.largeResult', { size })}
    </p>
  );
}
