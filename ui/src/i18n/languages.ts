/** One interface language: its code, names and the country whose flag stands for it. */
export interface UiLanguage {
  code: string;
  englishName: string;
  nativeName: string;
  flagCountry: string;
}

/** The interface languages, in the order their tables are registered. */
export const UiLanguages: readonly UiLanguage[] = [
  { code: 'en', englishName: 'English', nativeName: 'English', flagCountry: 'US' },
  { code: 'nl', englishName: 'Dutch', nativeName: 'Nederlands', flagCountry: 'NL' },
  { code: 'de', englishName: 'German', nativeName: 'Deutsch', flagCountry: 'DE' },
  { code: 'zh', englishName: 'Chinese (Simplified)', nativeName: '简体中文', flagCountry: 'CN' },
  { code: 'es', englishName: 'Spanish', nativeName: 'Español', flagCountry: 'ES' },
  { code: 'pt-PT', englishName: 'Portuguese', nativeName: 'Português', flagCountry: 'PT' },
  { code: 'pt-BR', englishName: 'Brazilian Portuguese', nativeName: 'Português (Brasil)', flagCountry: 'BR' },
  { code: 'ru', englishName: 'Russian', nativeName: 'Русский', flagCountry: 'RU' },
  { code: 'ja', englishName: 'Japanese', nativeName: '日本語', flagCountry: 'JP' },
  { code: 'fr', englishName: 'French', nativeName: 'Français', flagCountry: 'FR' },
  { code: 'hi', englishName: 'Hindi', nativeName: 'हिन्दी', flagCountry: 'IN' },
  { code: 'ko', englishName: 'Korean', nativeName: '한국어', flagCountry: 'KR' },
  { code: 'it', englishName: 'Italian', nativeName: 'Italiano', flagCountry: 'IT' },
  { code: 'tr', englishName: 'Turkish', nativeName: 'Türkçe', flagCountry: 'TR' },
  { code: 'pl', englishName: 'Polish', nativeName: 'Polski', flagCountry: 'PL' },
  { code: 'id', englishName: 'Indonesian', nativeName: 'Bahasa Indonesia', flagCountry: 'ID' },
  { code: 'vi', englishName: 'Vietnamese', nativeName: 'Tiếng Việt', flagCountry: 'VN' },
  { code: 'th', englishName: 'Thai', nativeName: 'ไทย', flagCountry: 'TH' },
  { code: 'uk', englishName: 'Ukrainian', nativeName: 'Українська', flagCountry: 'UA' },
  { code: 'ar', englishName: 'Arabic', nativeName: 'العربية', flagCountry: 'SA' },
  { code: 'fa', englishName: 'Persian', nativeName: 'فارسی', flagCountry: 'IR' },
];

// A fixed collator, so the order does not depend on the page's locale.
const byEnglishName = new Intl.Collator('en');

/** The languages sorted by English name: the order of every language list shown to the user. */
export const UiLanguagesByName: readonly UiLanguage[] = [...UiLanguages].sort((a, b) =>
  byEnglishName.compare(a.englishName, b.englishName),
);

/** The row of `code` (exact spelling), or undefined. */
export function findUiLanguage(code: string): UiLanguage | undefined {
  return UiLanguages.find((l) => l.code === code);
}

/** "rtl" when the part of the code before the first "-" is exactly "ar" or "fa". */
export function textDirection(code: string): 'rtl' | 'ltr' {
  const base = code.split('-')[0];
  return base === 'ar' || base === 'fa' ? 'rtl' : 'ltr';
}

/**
 * A locale name as the system writes it (de_AT.UTF-8, sr_RS@latin, C) as a language tag
 * (de-AT, sr-RS); "" for C and POSIX.
 */
export function localeToLanguageTag(locale: string): string {
  const tag = locale.trim().replace(/[.@].*$/, '').replaceAll('_', '-');
  return tag === 'C' || tag === 'POSIX' ? '' : tag;
}

/** The first-run language: the first preferred language that matches a table, else "en". */
export function detectUiLanguage(preferred: readonly string[] = preferredLanguages()): string {
  for (const raw of preferred) {
    const entry = localeToLanguageTag(raw).toLowerCase();
    if (!entry) continue;
    const exact = UiLanguages.find((l) => l.code.toLowerCase() === entry);
    if (exact) return exact.code;
    if (entry.startsWith('zh')) return 'zh';
    if (entry.startsWith('pt')) return entry.includes('br') ? 'pt-BR' : 'pt-PT';
    const base = entry.split('-')[0];
    const byBase = UiLanguages.find((l) => l.code.toLowerCase() === base);
    if (byBase) return byBase.code;
  }
  return 'en';
}

/** The browser's list of preferred languages; the single preferred one when the list is empty. */
export function preferredLanguages(): string[] {
  if (typeof navigator === 'undefined') return [];
  const list = Array.isArray(navigator.languages) ? navigator.languages.filter((l) => typeof l === 'string') : [];
  if (list.length > 0) return list;
  return typeof navigator.language === 'string' && navigator.language ? [navigator.language] : [];
}
