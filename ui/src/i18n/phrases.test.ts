import { describe, expect, it } from 'vitest';
import { translationTables } from './i18n';
import { markPhrases } from './phrases';

const Z = '\u200b';

describe('markPhrases', () => {
  it.each([
    ['スクリーンショットを要約', `スクリーンショットを${Z}要約`],
    ['サイドバーを折りたたむ', `サイドバーを${Z}折りたたむ`],
    ['アクションの指示', `アクションの${Z}指示`],
    ['AI で提案', `AI で${Z}提案`],
    ['クリップボードのための AI アクション。', 'クリップボードのための AI アクション。'],
    ['書き直し', '書き直し'], // okurigana inside a word: no break
    ['わかりやすく', 'わかりやすく'],
    ['画像アクション', '画像アクション'],
    ['開始から終了まで3回', `開始から${Z}終了まで${Z}3回`],
    ['{{label}}を実行', `{{label}}を${Z}実行`],
    ['保存しました。', '保存しました。'], // never before punctuation
  ])('%s', (text, marked) => {
    expect(markPhrases(text)).toBe(marked);
    expect(markPhrases(marked)).toBe(marked);
  });

  it("the Japanese table the windows read is marked, but not the actions' editable texts; the other tables are not", () => {
    const ja = translationTables.ja as { overlay: { imagePalette: { summarizeScreenshotLabel: string } }; actions: unknown };
    expect(ja.overlay.imagePalette.summarizeScreenshotLabel).toBe(`スクリーンショットを${Z}要約`);
    expect(JSON.stringify(ja.actions)).not.toContain(Z);
    expect(JSON.stringify(translationTables.zh)).not.toContain(Z);
    expect(JSON.stringify(translationTables.de)).not.toContain(Z);
  });
});
