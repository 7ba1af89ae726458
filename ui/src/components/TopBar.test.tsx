import { readFileSync } from 'node:fs';
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { WithI18n, english } from '../test/i18nForTests';
import { BRAND_MARK_PATH, BrandMark, LogoLockup } from './BrandMark';
import { TopBar, type TopBarProps } from './TopBar';

function bar(props: Partial<TopBarProps> = {}) {
  const handlers = { onSelectLanguage: vi.fn(), onToggleTheme: vi.fn(), onToggleSettings: vi.fn() };
  render(
    <WithI18n>
      <TopBar activeTab="panel" language="en" effectiveTheme="light" {...handlers} {...props} />
    </WithI18n>,
  );
  return handlers;
}

describe('TopBar', () => {
  it.each([
    ['light', 'panel.toDarkTip', 'lucide-moon'],
    ['dark', 'panel.toLightTip', 'lucide-sun'],
  ] as const)('effective theme %s: %s with its icon', (theme, tipKey, iconClass) => {
    const { onToggleTheme } = bar({ effectiveTheme: theme });
    const button = screen.getByRole('button', { name: english(tipKey) });
    expect(button).toHaveAttribute('data-tip', english(tipKey));
    expect(button.querySelector('svg')).toHaveClass(iconClass);
    fireEvent.click(button);
    expect(onToggleTheme).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['panel', false],
    ['settings', true],
  ] as const)('view %s: settings pressed %s, title only in settings', (tab, inSettings) => {
    const { onToggleSettings } = bar({ activeTab: tab });
    const settings = screen.getByRole('button', { name: english('panel.settingsTip') });
    expect(settings).toHaveAttribute('aria-pressed', String(inSettings));
    expect(settings).toHaveAttribute('data-tour-anchor', 'settings-button');
    expect(settings.classList.contains('active')).toBe(inSettings);
    const header = document.querySelector('header.topbar')!;
    expect(header).toHaveAttribute('data-tour-anchor', 'topbar');
    expect(header.classList.contains('settingsActive')).toBe(inSettings);
    const title = document.querySelector('.topbarTitle');
    expect(title !== null).toBe(inSettings);
    if (title) expect(title).toHaveTextContent(english('settings.appTitle'));
    fireEvent.click(settings);
    expect(onToggleSettings).toHaveBeenCalledTimes(1);
  });

  it('shows the compact logo with the tagline and the controls in order', () => {
    bar({ accountControl: <button className="accountControl">acct</button> });
    const logo = document.querySelector('.logo.logo-compact')!;
    expect(logo).toHaveAccessibleName(english('common.appName'));
    expect(logo.querySelector('.logoTagline')).toHaveTextContent(english('panel.tagline'));
    expect(logo.querySelector('.kestrinMark')).toHaveAttribute('width', '34');
    const controls = [...document.querySelector('.topActions')!.children].map((c) => c.className);
    expect(controls).toEqual(['accountControl', 'languageSelector', 'iconButton', 'iconButton']);
  });

  it('choosing a language calls onSelectLanguage', () => {
    const { onSelectLanguage } = bar();
    fireEvent.click(screen.getByRole('button', { name: english('panel.languageSelectorTip') }));
    fireEvent.click(screen.getAllByRole('menuitem').find((i) => i.textContent?.includes('Persian'))!);
    expect(onSelectLanguage).toHaveBeenCalledWith('fa');
  });
});

describe('brand drawings', () => {
  it('draws the same single path as the logo file, in the current colour', () => {
    const svg = readFileSync(`${process.cwd()}/public/tolmar-mark.svg`, 'utf8');
    expect([...svg.matchAll(/ d="([^"]+)"/g)].map((m) => m[1])).toEqual([BRAND_MARK_PATH]);
    const { container } = render(<BrandMark />);
    const mark = container.querySelector('svg.kestrinMark')!;
    expect(mark).toHaveAttribute('viewBox', '0 0 20 20');
    expect(mark).toHaveAttribute('fill-rule', 'evenodd');
    expect(mark).toHaveAttribute('width', '24');
    expect(mark.querySelector('path')).toHaveAttribute('fill', 'currentColor');
  });

  it.each([
    [undefined, { 'aria-hidden': 'true', role: null }],
    ['Tolmar', { 'aria-hidden': null, role: 'img' }],
  ])('BrandMark label %j', (label, attrs) => {
    const { container } = render(<BrandMark ariaLabel={label} size={18} />);
    const mark = container.querySelector('svg')!;
    for (const [name, value] of Object.entries(attrs)) expect(mark.getAttribute(name)).toBe(value);
  });

  it.each([
    ['hero', undefined, '104', null],
    ['compact', 'Tagline', '34', 'Tagline'],
  ] as const)('LogoLockup %s', (variant, tagline, size, taglineText) => {
    const { container } = render(<LogoLockup variant={variant} tagline={tagline} />);
    const logo = container.querySelector(`.logo.logo-${variant}`)!;
    expect(logo).toHaveAccessibleName('Tolmar Parvelin');
    expect(logo.querySelector('.kestrinMark')).toHaveAttribute('width', size);
    expect(logo.querySelector('.logoTolmar')).toHaveTextContent('Tolmar');
    expect(logo.querySelector('.logoParvelin')).toHaveTextContent('Parvelin');
    expect(logo.querySelector('.logoTagline')?.textContent ?? null).toBe(taglineText);
  });
});
