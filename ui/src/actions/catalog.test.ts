import { describe, expect, it } from 'vitest';
import { createI18n } from '../i18n/i18n';
import type { TranslationKey } from '../i18n/keys';
import { actionKind } from '../settings/builtinActions';
import { DefaultActionTexts, defaultSettings } from '../settings/settings';
import { actionCaption, aiSettingsFor, configuredActions, followLanguage, shortcutCaption } from './catalog';

const de = createI18n('de');
const tDe = (key: TranslationKey) => de.t(key);
const DE_SUMMARIZE = de.t('actions.summarize.instructions');

describe('the catalogue', () => {
  it('holds 13 actions, the last three for images only', () => {
    expect(configuredActions({}, tDe).map((a) => `${a.id}:${a.kind}:${actionKind(a.id)}`)).toEqual([
      'fix_grammar:text:text', 'expand:text:text', 'summarize:text:text', 'translate:text:text', 'clarify:text:text',
      'fact_check:text:text', 'structure:text:text', 'action_items:text:text', 'shorten:text:text', 'draft_reply:text:text',
      'extract_text:image:image', 'describe_image:image:image', 'summarize_screenshot:image:image',
    ]);
    expect(actionKind('my_own_action')).toBe('text');
  });
});

describe('configured actions', () => {
  it.each([
    [undefined, 'Deutsch'],
    ['Summary', 'Deutsch'],
    ['Mine', 'Mine'],
  ])('stored %s with English default "Summary" shows %s', (stored, expected) => {
    expect(followLanguage(stored, 'Summary', 'Deutsch')).toBe(expected);
  });

  it('an unedited action follows the interface language, an edited one keeps the user\'s words', () => {
    const stored = {
      ...defaultSettings().actions,
      shorten: { label: 'Tighten', instructions: 'Cut it in half.' },
    };
    const byId = new Map(configuredActions(stored, tDe).map((a) => [a.id, a]));
    expect(DE_SUMMARIZE).not.toBe(DefaultActionTexts.summarize.instructions);
    expect(byId.get('summarize')).toMatchObject({
      label: 'Zusammenfassen',
      instructions: DE_SUMMARIZE,
      hint: de.t('actions.summarize.hint'),
    });
    expect(byId.get('shorten')).toMatchObject({
      label: 'Tighten',
      instructions: 'Cut it in half.',
      hint: de.t('actions.shorten.hint'),
    });
  });

  it('an action missing from the stored map uses the catalogue text', () => {
    const [first] = configuredActions({}, tDe);
    expect(first).toMatchObject({ id: 'fix_grammar', label: de.t('actions.fix_grammar.label') });
  });
});

describe('the settings a run sends', () => {
  const settings = { ...defaultSettings(), provider: 'openai', model: 'gpt-4o', translateTo: ' German ' };

  it('takes the picked language for this run and leaves the settings alone', () => {
    expect(aiSettingsFor(settings, 'French')).toEqual({
      provider: 'openai',
      model: 'gpt-4o',
      translateTo: 'French',
      ollamaBaseUrl: settings.ollamaBaseUrl,
    });
    expect(settings.translateTo).toBe(' German ');
    expect(aiSettingsFor(settings).translateTo).toBe(' German ');
  });
});

describe('captions', () => {
  it.each([
    ['Alt+Shift+1', false, 'Alt+Shift+1'],
    ['Alt+Meta+1', true, 'Option+Cmd+1'],
    ['Ctrl+Alternate', true, 'Ctrl+Alternate'],
  ])('%s on mac=%s reads %s', (combo, mac, expected) => {
    expect(shortcutCaption(combo, mac)).toBe(expected);
  });

  it('an action without a shortcut shows its hint', () => {
    const actions = configuredActions(defaultSettings().actions, tDe);
    const shorten = actions.find((a) => a.id === 'shorten')!;
    expect(actionCaption(shorten, { shorten: 'Ctrl+9' }, false)).toBe('Ctrl+9');
    expect(actionCaption(shorten, {}, false)).toBe(shorten.hint);
  });
});
