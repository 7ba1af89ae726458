import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings } from '../settings/settings';
import { WithI18n, english } from '../test/i18nForTests';
import { ActionList, type ActionListProps } from './ActionList';
import { configuredActions } from './catalog';

const ACTIONS = configuredActions(defaultSettings().actions, english);

function list(props: Partial<ActionListProps> = {}) {
  const all: ActionListProps = {
    actions: ACTIONS,
    display: 'shortcut',
    onDisplayChange: () => {},
    shortcuts: defaultSettings().actionShortcuts,
    translateTo: 'German',
    inputSensitive: false,
    needsProviderSetup: false,
    onRun: () => {},
    ...props,
  };
  return render(
    <WithI18n>
      <ActionList {...all} />
    </WithI18n>,
  );
}

const chip = (id: string) => document.querySelector<HTMLButtonElement>(`[data-action-id="${id}"]`)!;

describe('the action list', () => {
  it('marks the current display and stores a new one', () => {
    const onDisplayChange = vi.fn();
    list({ display: 'label', onDisplayChange });
    const group = screen.getByRole('group', { name: 'Action display' });
    expect(within(group).getByRole('button', { name: 'Icon + caption' })).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(within(group).getByRole('button', { name: 'Icon only' }));
    expect(onDisplayChange).toHaveBeenCalledWith('icon');
  });

  it.each([
    ['icon', null, null],
    ['label', 'Rewrite', null],
    ['shortcut', 'Rewrite', 'Ctrl+1'],
  ] as const)('display %s shows label %s and caption %s', (display, label, caption) => {
    list({ display });
    expect(chip('fix_grammar').querySelector('.actionChipLabel')?.textContent ?? null).toBe(label);
    expect(chip('fix_grammar').querySelector('.actionChipCaption')?.textContent ?? null).toBe(caption);
  });

  it('runs a text action without a picked language; translate shows its target', () => {
    const onRun = vi.fn();
    list({ onRun });
    fireEvent.click(chip('summarize'));
    expect(onRun).toHaveBeenLastCalledWith('summarize');
    expect(chip('translate').querySelector('.actionChipCaption')!.textContent).toBe('German');
  });

  it.each([
    ['sensitive input', { inputSensitive: true }, true, true],
    ['provider setup needed', { needsProviderSetup: true, imageShown: true }, true, true],
    ['no picture', {}, false, true],
    ['a picture', { imageShown: true }, false, false],
  ])('%s: text disabled %s, image disabled %s', (_name, props, textOff, imageOff) => {
    list(props);
    expect(chip('summarize').disabled).toBe(textOff);
    expect(screen.getByRole('button', { name: 'Pick translation target' })).toHaveProperty('disabled', textOff);
    expect(chip('extract_text').disabled).toBe(imageOff);
  });

  it('tells why an image action is off', () => {
    list({});
    expect(chip('extract_text')).toHaveAttribute('data-tip', 'No image on the clipboard');
  });
});

describe('the translate menu', () => {
  const windowKeys: string[] = [];
  const onWindowKey = (e: KeyboardEvent) => windowKeys.push(e.key);
  beforeEach(() => {
    windowKeys.length = 0;
    window.addEventListener('keydown', onWindowKey);
  });
  afterEach(() => window.removeEventListener('keydown', onWindowKey));

  const open = () => fireEvent.click(screen.getByRole('button', { name: 'Pick translation target' }));

  it('lists 21 languages with the setting marked as default, and runs translate with the pick', () => {
    const onRun = vi.fn();
    list({ onRun });
    open();
    const items = screen.getAllByRole('menuitem');
    expect(items).toHaveLength(21);
    expect(items.filter((i) => i.getAttribute('aria-current')).map((i) => i.textContent)).toEqual(['German (default)']);
    fireEvent.click(screen.getByRole('menuitem', { name: 'French' }));
    expect(onRun).toHaveBeenCalledWith('translate', 'French');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('closes on Escape, which the window never sees', () => {
    list();
    open();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(windowKeys).toEqual([]);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(windowKeys).toEqual(['Escape']);
  });

  it('closes on a press outside the split button', () => {
    list();
    open();
    fireEvent.pointerDown(chip('summarize'));
    expect(screen.queryByRole('menu')).toBeNull();
  });
});
