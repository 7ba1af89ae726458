import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UiLanguagesByName } from '../i18n/languages';
import { WithI18n, english } from '../test/i18nForTests';
import { LanguageSelector, menuPlacement } from './LanguageSelector';

describe('menuPlacement (gap 4, margin 8)', () => {
  const W = 800;
  const H = 600;
  it.each([
    ['room below is larger: down', { top: 20, bottom: 50, right: 700 }, 220, { direction: 'down', maxHeight: 280, offset: 54, left: 480 }],
    ['room above strictly larger: up', { top: 500, bottom: 530, right: 700 }, 220, { direction: 'up', maxHeight: 280, offset: H - 500 + 4, left: 480 }],
    ['equal rooms: down', { top: 294, bottom: 306, right: 700 }, 220, { direction: 'down', maxHeight: 280, offset: 310, left: 480 }],
    ['below < 120 and above smaller still: down at 120', { top: 80, bottom: 500, right: 700 }, 220, { direction: 'down', maxHeight: 120, offset: 504, left: 480 }],
    ['negative rooms count as 0', { top: 2, bottom: 590, right: 700 }, 220, { direction: 'down', maxHeight: 120, offset: 594, left: 480 }],
    ['both negative, above larger: up', { top: 2, bottom: 620, right: 700 }, 220, { direction: 'up', maxHeight: 120, offset: 602, left: 480 }],
    ['kept 8 px inside the right edge', { top: 20, bottom: 50, right: 799 }, 220, { direction: 'down', maxHeight: 280, offset: 54, left: 572 }],
    ['kept 8 px inside the left edge', { top: 20, bottom: 50, right: 100 }, 220, { direction: 'down', maxHeight: 280, offset: 54, left: 8 }],
    ['left offset rounded', { top: 20, bottom: 50, right: 600.6 }, 220, { direction: 'down', maxHeight: 280, offset: 54, left: 381 }],
  ] as const)('%s', (_name, box, width, expected) => {
    expect(menuPlacement(box, width, W, H)).toEqual(expected);
  });
});

describe('LanguageSelector', () => {
  const onSelect = vi.fn();
  const onWindowKey = vi.fn();
  beforeEach(() => {
    onSelect.mockClear();
    onWindowKey.mockClear();
    window.addEventListener('keydown', onWindowKey);
  });
  afterEach(() => window.removeEventListener('keydown', onWindowKey));

  function show(current: string) {
    render(
      <WithI18n>
        <LanguageSelector current={current} onSelect={onSelect} />
      </WithI18n>,
    );
    const button = screen.getByRole('button', { name: english('panel.languageSelectorTip') });
    return button;
  }

  it('lists every language by English name, marks the current one and selects it again', () => {
    const button = show('de');
    expect(button).toHaveAttribute('data-tip', english('panel.languageSelectorTip'));
    expect(button).toHaveAttribute('aria-expanded', 'false');
    fireEvent.click(button);
    expect(button).toHaveAttribute('aria-expanded', 'true');
    const items = screen.getAllByRole('menuitem');
    expect(items.map((i) => i.querySelector('.languageSelectorName')!.textContent)).toEqual(UiLanguagesByName.map((l) => l.englishName));
    const current = items.filter((i) => i.classList.contains('current'));
    expect(current.map((i) => i.querySelector('.languageSelectorNative')!.textContent)).toEqual(['Deutsch']);
    expect(current[0]!.querySelector('.languageSelectorCheck')).not.toBeNull();
    expect(document.querySelectorAll('.languageSelectorCheck')).toHaveLength(1);
    fireEvent.click(current[0]!);
    expect(onSelect).toHaveBeenCalledWith('de');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('Escape closes the menu and never reaches the window', () => {
    fireEvent.click(show('en'));
    act(() => {
      fireEvent.keyDown(document.body, { key: 'Escape' });
    });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(onWindowKey).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onWindowKey).toHaveBeenCalledTimes(1);
  });

  it('a press outside closes it, a press inside does not', () => {
    fireEvent.click(show('en'));
    fireEvent.mouseDown(screen.getByRole('menu'));
    expect(screen.queryByRole('menu')).not.toBeNull();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('an unknown code shows the English flag and marks nothing', () => {
    const button = show('xx');
    const flag = button.querySelector('img.languageSelectorFlag')!;
    fireEvent.click(button);
    const english = screen.getAllByRole('menuitem').find((i) => i.textContent?.includes('English'))!;
    expect(flag.getAttribute('src')).toBe(english.querySelector('img')!.getAttribute('src'));
    expect(document.querySelectorAll('.languageSelectorItem.current')).toHaveLength(0);
  });

  it('shows the code as text when a flag picture fails', () => {
    const button = show('fr');
    fireEvent.error(button.querySelector('img')!);
    expect(button.querySelector('.languageSelectorCode')).toHaveTextContent('fr');
  });
});
