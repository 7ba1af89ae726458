import { describe, expect, it } from 'vitest';
import { UiLanguages, UiLanguagesByName, detectUiLanguage, localeToLanguageTag, textDirection } from './languages';
import { flagImageUrl } from './flags';

describe('detectUiLanguage', () => {
  it.each([
    [['pt'], 'pt-PT'],
    [['pt-BR'], 'pt-BR'],
    [['PT_br'], 'pt-BR'],
    [['pt-br'], 'pt-BR'],
    [['zh-TW'], 'zh'],
    [['zh-Hant-HK'], 'zh'],
    [['en-GB'], 'en'],
    [['es-419'], 'es'],
    [['fa-IR'], 'fa'],
    [['nb-NO', 'de-AT'], 'de'],
    [['nb-NO'], 'en'],
    [[], 'en'],
    [['', 'ja'], 'ja'],
    [['de_AT.UTF-8'], 'de'],
    [['C', 'POSIX', 'uk_UA.UTF-8'], 'uk'],
    [['sr_RS@latin', 'fr_CA'], 'fr'],
  ])('%j -> %s', (preferred, expected) => {
    expect(detectUiLanguage(preferred)).toBe(expected);
  });
});

it.each([
  ['de_AT.UTF-8', 'de-AT'],
  ['pt_BR', 'pt-BR'],
  ['sr_RS@latin', 'sr-RS'],
  ['C', ''],
  ['POSIX', ''],
  ['C.UTF-8', ''],
  ['en-US', 'en-US'],
])('localeToLanguageTag(%j) = %j', (locale, tag) => {
  expect(localeToLanguageTag(locale)).toBe(tag);
});

it.each([
  ['ar', 'rtl'],
  ['fa', 'rtl'],
  ['ar-EG', 'rtl'],
  ['AR', 'ltr'],
  ['arz', 'ltr'],
  ['en', 'ltr'],
  ['', 'ltr'],
])('textDirection(%j) = %s', (code, dir) => {
  expect(textDirection(code)).toBe(dir);
});

it('lists the languages by English name in a fixed order', () => {
  expect(UiLanguagesByName.map((l) => l.englishName)).toEqual([
    'Arabic', 'Brazilian Portuguese', 'Chinese (Simplified)', 'Dutch', 'English', 'French', 'German', 'Hindi',
    'Indonesian', 'Italian', 'Japanese', 'Korean', 'Persian', 'Polish', 'Portuguese', 'Russian', 'Spanish', 'Thai',
    'Turkish', 'Ukrainian', 'Vietnamese',
  ]);
  expect(new Set(UiLanguages.map((l) => l.code)).size).toBe(21);
});

it('has a flag picture for every language and none for an unknown country', () => {
  for (const { flagCountry } of UiLanguages) {
    const url = flagImageUrl(flagCountry);
    expect(url, flagCountry).toMatch(/^data:image\/svg\+xml;charset=utf-8,%3Csvg/);
  }
  expect(flagImageUrl('XX')).toBeNull();
  expect(flagImageUrl('toString')).toBeNull();
});
