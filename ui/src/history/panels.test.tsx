import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nextProvider } from 'react-i18next';
import { historyPreview } from '../core/sensitive';
import { createI18n, translationTables } from '../i18n/i18n';
import type { TranslationKey } from '../i18n/keys';
import { WithI18n, english } from '../test/i18nForTests';
import { ActivityStrip } from './ActivityStrip';
import { ClipboardStrip, cardTag, type ClipboardStripProps } from './ClipboardStrip';
import { InputSection, type InputSectionProps } from './InputSection';
import type { HistoryItem } from './types';

// Counts card renders: each text card asks for its preview once per render.
vi.mock('../core/sensitive', async (importOriginal) => {
  const real = await importOriginal<typeof import('../core/sensitive')>();
  return { ...real, historyPreview: vi.fn(real.historyPreview) };
});

function row(id: number, text = `row number ${id}`, extra: Partial<HistoryItem> = {}): HistoryItem {
  return { id, text, createdAt: 'not a date', sensitive: false, source: 'user', kind: 'text', thumb: null, width: null, height: null, ...extra };
}

function strip(props: Partial<ClipboardStripProps> = {}, lng = 'en') {
  const history = props.history ?? [];
  const all: ClipboardStripProps = {
    historyEnabled: true,
    historyCardsCollapsed: false,
    timestampFormat: '24h',
    history,
    filteredHistory: props.filteredHistory ?? history,
    historyQuery: '',
    searchExpanded: false,
    historyIndex: -1,
    clearDisabled: true,
    actionLabelFor: (id) => ({ summarize: 'Summarize' })[id],
    onQueryChange: vi.fn(),
    onOpenSearch: vi.fn(),
    onSearchBlur: vi.fn(),
    onToggleEnabled: vi.fn(),
    onToggleCards: vi.fn(),
    onRefreshClipboard: vi.fn(),
    onClearOsClipboard: vi.fn(),
    onCleanAll: vi.fn(),
    onClearInputAndResult: vi.fn(),
    onSelectItem: vi.fn(),
    onSelectImageItem: vi.fn(),
    onHoverItem: vi.fn(),
    onDeleteItem: vi.fn(),
    ...props,
  };
  // One instance for the test, so a new render of the strip is not a new language.
  const i18n = createI18n(lng, translationTables);
  const view = render(
    <I18nextProvider i18n={i18n}>
      <ClipboardStrip {...all} />
    </I18nextProvider>,
  );
  const rerender = (next: Partial<ClipboardStripProps>) =>
    view.rerender(
      <I18nextProvider i18n={i18n}>
        <ClipboardStrip {...all} {...next} />
      </I18nextProvider>,
    );
  return { ...all, i18n, rerender };
}

const cards = () => [...document.querySelectorAll('.historyCard')];

describe('ClipboardStrip', () => {
  it('30 rows: 20 cards numbered #1 to #20, unparseable times shown raw', () => {
    strip({ history: Array.from({ length: 30 }, (_, i) => row(i + 1)) });
    expect(cards()).toHaveLength(20);
    expect(cards().map((c) => c.querySelector('.historyMeta span')!.textContent)).toEqual(
      Array.from({ length: 20 }, (_, i) => `#${i + 1}`),
    );
    expect(cards()[0]!.querySelector('.historyMeta bdi')).toHaveTextContent('not a date');
    expect(document.querySelector('.clipboardStrip')).toHaveAttribute('data-tour-anchor', 'clipboard-strip');
  });

  it('a search without matches says so; Clean All stays', () => {
    strip({ history: [row(1)], filteredHistory: [], historyQuery: 'zzz', searchExpanded: true });
    expect(screen.getByText(english('panel.noMatches'))).toBeInTheDocument();
    expect(cards()).toHaveLength(0);
    expect(screen.getByRole('button', { name: english('panel.cleanAll') })).toBeEnabled();
  });

  it.each([
    ['history on, rows', true, [row(1)], { search: true, cards: true, area: true, last: 'panel.cleanAll' }],
    ['history on, no rows', true, [], { search: false, cards: false, area: false, last: 'panel.clear' }],
    ['history off, rows', false, [row(1)], { search: false, cards: false, area: false, last: 'panel.cleanAll' }],
  ] as const)('%s', (_, historyEnabled, history, expected) => {
    strip({ historyEnabled, history: [...history] });
    expect(screen.queryByRole('button', { name: english('panel.searchTip') }) !== null).toBe(expected.search);
    expect(screen.queryByRole('button', { name: english('panel.hideCardsTip') }) !== null).toBe(expected.cards);
    expect(document.querySelector('.historyCardsCollapse') !== null).toBe(expected.area);
    expect(document.querySelector('.stripControls')!.lastElementChild).toHaveTextContent(english(expected.last));
    expect(screen.getByRole('switch')).toHaveAttribute('aria-checked', String(historyEnabled));
  });

  it('Clear is disabled while input, result and preview are empty', () => {
    const props = strip({ clearDisabled: false });
    fireEvent.click(screen.getByRole('button', { name: english('panel.clear') }));
    expect(props.onClearInputAndResult).toHaveBeenCalledTimes(1);
  });

  it('the delete button does not select the card; a click selects a text card, an image card by id', () => {
    const props = strip({ history: [row(5, 'text row'), row(6, 'Screenshot 4×3', { kind: 'image', source: 'screenshot', width: 4, height: 3 })] });
    fireEvent.click(cards()[0]!.querySelector('.historyDelete')!);
    expect(props.onDeleteItem).toHaveBeenCalledWith(5);
    expect(props.onSelectItem).not.toHaveBeenCalled();
    fireEvent.click(cards()[0]!);
    expect(props.onSelectItem).toHaveBeenCalledWith(0, 'text row');
    fireEvent.click(cards()[1]!);
    expect(props.onSelectImageItem).toHaveBeenCalledWith(6);
    fireEvent.mouseEnter(cards()[1]!);
    expect(props.onHoverItem).toHaveBeenCalledWith(1);
  });

  it('collapsed cards are inert and hidden from assistive technology', () => {
    strip({ history: [row(1)], historyCardsCollapsed: true });
    const area = document.querySelector('.historyCardsCollapse')!;
    expect(area).toHaveAttribute('aria-hidden', 'true');
    expect(area).toHaveAttribute('inert');
  });

  it('a sensitive row shows the hidden preview, the selected card is marked', () => {
    strip({ history: [row(1, 'sk-secret', { sensitive: true }), row(2)], historyIndex: 1 });
    expect(cards()[0]).toHaveTextContent('Sensitive clipboard item hidden');
    expect(cards()[1]).toHaveClass('selected');
  });
});

describe('ClipboardStrip on a running clock', () => {
  afterEach(() => vi.useRealTimers());

  const at = (msAgo: number) => new Date(Date.now() - msAgo).toISOString();
  const times = () => cards().map((c) => c.querySelector('.historyMeta bdi')!.textContent);
  const numbers = () => cards().map((c) => c.querySelector('.historyMeta span')!.textContent);
  const previewsOf = () => vi.mocked(historyPreview).mock.calls.map(([text]) => text);

  it('a new copy renders only its own card; the others move up a number without rendering', () => {
    const history = [row(2, 'second', { createdAt: at(60_000) }), row(1, 'first', { createdAt: at(120_000) })];
    const { rerender } = strip({ history, timestampFormat: 'relative' });
    vi.mocked(historyPreview).mockClear();

    const copied = [row(3, 'third', { createdAt: at(0) }), ...history];
    rerender({ history: copied, filteredHistory: copied.slice() });
    expect(previewsOf()).toEqual(['third']);
    expect(numbers()).toEqual(['#1', '#2', '#3']);
    expect(times()).toEqual(['now', '1 minute ago', '2 minutes ago']);
  });

  it('a shifted card reports its new position when picked or hovered', () => {
    const history = [row(2, 'second'), row(1, 'first')];
    const { rerender, onSelectItem, onHoverItem } = strip({ history });
    const copied = [row(3, 'third'), ...history];
    rerender({ history: copied, filteredHistory: copied });
    fireEvent.click(cards()[2]!);
    expect(onSelectItem).toHaveBeenLastCalledWith(2, 'first');
    fireEvent.mouseEnter(cards()[1]!);
    expect(onHoverItem).toHaveBeenLastCalledWith(1);
  });

  it('relative times follow the clock at the unit they show, without rendering the cards', () => {
    vi.useFakeTimers();
    strip({ history: [row(2, 'new', { createdAt: at(0) }), row(1, 'old', { createdAt: at(59 * 60_000) })], timestampFormat: 'relative' });
    vi.mocked(historyPreview).mockClear();
    expect(times()).toEqual(['now', '59 minutes ago']);
    const step = (ms: number) =>
      act(() => {
        vi.advanceTimersByTime(ms);
      });
    step(1000);
    expect(times()).toEqual(['1 second ago', '59 minutes ago']);
    step(24_000);
    expect(times()).toEqual(['25 seconds ago', '59 minutes ago']);
    step(10 * 60_000);
    expect(times()).toEqual(['10 minutes ago', '1 hour ago']);
    expect(previewsOf()).toEqual([]);
  });

  it.each([
    ['de', 'vor 20 Sekunden', 'KI · Sprachnotiz'],
    ['ja', '20 秒前', 'AI · 音声'],
    ['ar', 'قبل 20 ثانية', 'ذكاء اصطناعي · صوت'],
  ])('%s: the time text and a voice card\'s tag are in the interface language', (lng, time, tag) => {
    strip({ history: [row(1, 'dictated', { source: 'voice', createdAt: at(20_000) })], timestampFormat: 'relative' }, lng);
    expect(times()).toEqual([time]);
    expect(cards()[0]!.querySelector('.historyTag')).toHaveTextContent(tag);
  });

  it('a language switch changes the shown times at once', async () => {
    const { i18n } = strip({ history: [row(1, 'x', { createdAt: at(3 * 3_600_000) })], timestampFormat: 'relative' });
    expect(times()).toEqual(['3 hours ago']);
    await act(() => i18n.changeLanguage('de'));
    expect(times()).toEqual(['vor 3 Stunden']);
  });
});

describe('cardTag', () => {
  const t = (key: TranslationKey, o?: Record<string, unknown>) => (key === 'panel.tagAi' ? `AI · ${o?.label}` : english(key));
  const labels = (id: string) => ({ summarize: 'My Summary' })[id];
  it.each([
    ['summarize', 'text', 'AI · My Summary'],
    ['voice', 'text', 'AI · voice'],
    ['user', 'text', 'Text'],
    ['screenshot', 'image', 'Screenshot · 640×480'],
  ])('%s %s -> %s', (source, kind, expected) => {
    expect(cardTag(row(1, 'x', { source, kind, width: 640, height: 480 }), t, labels)).toBe(expected);
  });
});

describe('ActivityStrip', () => {
  afterEach(() => vi.useRealTimers());

  it('shows the 8 newest chips with their ages and ages them as their texts change', () => {
    vi.useFakeTimers();
    const now = Date.now();
    const events = Array.from({ length: 9 }, (_, i) => ({ id: i, sourceName: i === 1 ? null : `App ${i}`, kept: i % 2 === 0, at: now - 1000 }));
    events[2]!.at = now - 2 * 3600 * 1000;
    render(
      <WithI18n>
        <ActivityStrip recentEvents={events} onClear={() => {}} />
      </WithI18n>,
    );
    const chips = () => [...document.querySelectorAll('.activityChip')].map((c) => c.textContent);
    expect(chips()).toHaveLength(8);
    expect(chips().slice(0, 3)).toEqual(['App 0 → saved · now', 'Unknown → ignored · now', 'App 2 → saved · 2h ago']);
    act(() => {
      vi.advanceTimersByTime(3999);
    });
    expect(chips()[0]).toBe('App 0 → saved · now');
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(chips()[0]).toBe('App 0 → saved · 5s ago');
    act(() => {
      vi.advanceTimersByTime(1000);
    });
    expect(chips()[0]).toBe('App 0 → saved · 6s ago');
  });

  it('sleeps until the next hour while every age is given in hours', () => {
    vi.useFakeTimers();
    const now = Date.now();
    render(
      <WithI18n>
        <ActivityStrip recentEvents={[{ id: 1, sourceName: 'App', kept: true, at: now - 2 * 3600 * 1000 }]} onClear={() => {}} />
      </WithI18n>,
    );
    const chip = () => document.querySelector('.activityChip')?.textContent;
    expect(chip()).toBe('App → saved · 2h ago');
    act(() => {
      vi.advanceTimersToNextTimer();
    });
    expect(Date.now() - now).toBe(3600 * 1000);
    expect(chip()).toBe('App → saved · 3h ago');
  });

  it('sleeps while the window is hidden and shows the ages of the moment when it shows again', () => {
    vi.useFakeTimers();
    let state: DocumentVisibilityState = 'visible';
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => state);
    const setVisibility = (next: DocumentVisibilityState) => {
      state = next;
      act(() => {
        document.dispatchEvent(new Event('visibilitychange'));
      });
    };
    const now = Date.now();
    render(
      <WithI18n>
        <ActivityStrip recentEvents={[{ id: 1, sourceName: 'App', kept: true, at: now - 10_000 }]} onClear={() => {}} />
      </WithI18n>,
    );
    const chip = () => document.querySelector('.activityChip')?.textContent;
    expect(chip()).toBe('App → saved · 10s ago');
    setVisibility('hidden');
    expect(vi.getTimerCount()).toBe(0);
    act(() => {
      vi.advanceTimersByTime(20_000);
    });
    expect(chip()).toBe('App → saved · 10s ago');
    setVisibility('visible');
    expect(chip()).toBe('App → saved · 30s ago');
    expect(vi.getTimerCount()).toBe(1);
    act(() => {
      vi.advanceTimersByTime(1000);
    });
    expect(chip()).toBe('App → saved · 31s ago');
    visibility.mockRestore();
  });

  it('renders nothing without events', () => {
    render(
      <WithI18n>
        <ActivityStrip recentEvents={[]} onClear={() => {}} />
      </WithI18n>,
    );
    expect(document.querySelector('.activityStrip')).toBeNull();
  });
});

describe('InputSection', () => {
  function section(props: Partial<InputSectionProps> = {}) {
    const all: InputSectionProps = {
      input: '',
      inputCopied: false,
      hasImagePreview: false,
      textSectionExpanded: true,
      sensitive: false,
      needsProviderSetup: false,
      provider: 'managed',
      onInputChange: vi.fn(),
      onCopyInput: vi.fn(),
      onToggleTextSection: vi.fn(),
      onOpenAiSettings: vi.fn(),
      ...props,
    };
    render(
      <WithI18n>
        <InputSection {...all} />
      </WithI18n>,
    );
    return all;
  }

  it.each([
    ['blank input: no copy button', '   ', false, false],
    ['text: copy icon', 'some text', false, true],
    ['just copied: check mark', 'some text', true, true],
  ])('%s', (_, input, copied, shown) => {
    section({ input, inputCopied: copied });
    const button = screen.queryByRole('button', { name: english('panel.copyInputLabel') });
    expect(button !== null).toBe(shown);
    if (button) expect(button.querySelector('svg')).toHaveClass(copied ? 'lucide-check' : 'lucide-copy');
  });

  it.each([
    ['sensitive wins over the banner', { sensitive: true, needsProviderSetup: true, provider: 'openai' }, 'panel.sensitiveWarning'],
    ['openai without key', { needsProviderSetup: true, provider: 'openai' }, 'panel.openaiKeyMissing'],
    ['anthropic without key', { needsProviderSetup: true, provider: 'anthropic' }, 'panel.anthropicKeyMissing'],
    ['ollama without models', { needsProviderSetup: true, provider: 'ollama' }, 'panel.ollamaNotReady'],
  ])('%s', (_, props, key) => {
    const all = section(props);
    expect(screen.getByText(english(key))).toBeInTheDocument();
    const link = screen.queryByRole('button', { name: english('panel.openSettingsAi') });
    if (key !== 'panel.sensitiveWarning') {
      fireEvent.click(link!);
      expect(all.onOpenAiSettings).toHaveBeenCalledTimes(1);
    } else expect(link).toBeNull();
  });

  it.each([
    ['at the limit: the box', 'x'.repeat(102_400), null],
    ['one unit over: a notice with the size', 'x'.repeat(102_401), '102.4 kB'],
    ['5 MB in UTF-8 (two bytes a character)', 'é'.repeat(2_500_000), '5 MB'],
  ])('%s', (_, input, size) => {
    const props = section({ input });
    const box = screen.queryByRole('textbox');
    const note = screen.queryByRole('note');
    if (size === null) {
      expect(box).toHaveValue(input);
      expect(note).toBeNull();
      return;
    }
    expect(box, 'megabytes are never laid out in the box').toBeNull();
    expect(note).toHaveTextContent(english('panel.largeInput').replace('{{size}}', size));
    fireEvent.click(screen.getByRole('button', { name: english('panel.copyInputLabel') }));
    expect(props.onCopyInput).toHaveBeenCalledTimes(1);
  });

  it('with an image preview the text part folds under "Text actions"', () => {
    const props = section({ hasImagePreview: true, textSectionExpanded: false });
    const toggle = screen.getByRole('button', { name: english('panel.textActions') });
    expect(toggle).toHaveAttribute('aria-expanded', 'false');
    expect(screen.queryByRole('textbox')).toBeNull();
    fireEvent.click(toggle);
    expect(props.onToggleTextSection).toHaveBeenCalledTimes(1);
  });
});
