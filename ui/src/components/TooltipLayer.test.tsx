import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TOOLTIP_DELAY_MS, TooltipLayer, tooltipPosition } from './TooltipLayer';

describe('tooltipPosition', () => {
  const W = 800;
  const H = 600;
  it.each([
    ['top edge 39: below', { left: 300, width: 30, top: 39, bottom: 69 }, { placement: 'bottom', centerX: 315, offset: 77 }],
    ['top edge 40: above', { left: 300, width: 30, top: 40, bottom: 70 }, { placement: 'top', centerX: 315, offset: H - 40 + 8 }],
    ['centred 20 px from the left', { left: 5, width: 30, top: 100, bottom: 130 }, { placement: 'top', centerX: 148, offset: H - 100 + 8 }],
    ['centred 20 px from the right', { left: W - 35, width: 30, top: 100, bottom: 130 }, { placement: 'top', centerX: W - 148, offset: H - 100 + 8 }],
    ['exactly 148 from the left stays', { left: 133, width: 30, top: 10, bottom: 40 }, { placement: 'bottom', centerX: 148, offset: 48 }],
  ])('%s', (_name, rect, expected) => {
    expect(tooltipPosition(rect, W, H)).toEqual(expected);
  });
});

describe('TooltipLayer', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    render(
      <div>
        <TooltipLayer />
        <button data-tip="First" id="a">
          <svg id="a-icon" />
        </button>
        <button data-tip="Second" id="b" className="tt-wrap" />
        <button data-tip="<b>Third</b>" id="c" />
        <button data-tip="" id="empty" />
        <span id="plain">no tip</span>
      </div>,
    );
  });
  afterEach(() => vi.useRealTimers());

  const el = (id: string) => document.getElementById(id)!;
  const pills = () => [...document.querySelectorAll('.tipPill')].map((p) => p.textContent);
  const over = (id: string, from?: string) => fireEvent.pointerOver(el(id), { relatedTarget: from ? el(from) : null });
  const out = (id: string, to: string | null) => fireEvent.pointerOut(el(id), { relatedTarget: to ? el(to) : null });
  const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

  it('shows after the hover delay, outside the view tree, as text', () => {
    over('c');
    wait(TOOLTIP_DELAY_MS - 1);
    expect(pills()).toEqual([]);
    wait(1);
    const pill = document.querySelector('.tipPill')!;
    expect(pill.textContent).toBe('<b>Third</b>');
    expect(pill.querySelector('b')).toBeNull();
    expect(pill).toHaveAttribute('role', 'tooltip');
    expect(pill.parentElement).toBe(document.body);
    expect(pill).not.toHaveClass('wrap');
  });

  it('shows only the last of three quickly hovered elements', () => {
    over('a');
    wait(100);
    out('a', 'b');
    over('b', 'a');
    wait(100);
    out('b', 'c');
    over('c', 'b');
    wait(TOOLTIP_DELAY_MS);
    expect(pills()).toEqual(['<b>Third</b>']);
  });

  it('moving onto a child neither hides nor restarts the delay', () => {
    over('a');
    wait(300);
    out('a', 'a-icon');
    over('a-icon', 'a');
    wait(100);
    expect(pills()).toEqual(['First']);
    out('a-icon', 'plain');
    expect(pills()).toEqual([]);
  });

  it('a press hides it; it comes back only with a new pointer-over', () => {
    over('b');
    wait(TOOLTIP_DELAY_MS);
    expect(document.querySelector('.tipPill')).toHaveClass('wrap');
    fireEvent.pointerDown(el('b'));
    el('b').focus(); // the press focuses the button: no tooltip for that
    wait(TOOLTIP_DELAY_MS);
    expect(pills()).toEqual([]);
    over('b');
    wait(TOOLTIP_DELAY_MS);
    expect(pills()).toEqual(['Second']);
  });

  it('keyboard focus shows at once, leaving focus removes it', () => {
    fireEvent.keyDown(document.body, { key: 'Tab' });
    el('a').focus();
    expect(pills()).toEqual(['First']);
    el('b').focus();
    expect(pills()).toEqual(['Second']);
    el('b').blur();
    expect(pills()).toEqual([]);
  });

  it('scrolling anywhere hides it; an empty tip shows nothing', () => {
    el('a').focus();
    fireEvent.scroll(el('plain'));
    expect(pills()).toEqual([]);
    over('empty');
    wait(TOOLTIP_DELAY_MS);
    expect(pills()).toEqual([]);
  });

  it('an element removed during the delay shows nothing', () => {
    over('a');
    el('a').remove();
    wait(TOOLTIP_DELAY_MS);
    expect(pills()).toEqual([]);
  });
});

describe('TooltipLayer: a tooltip goes away', () => {
  afterEach(() => vi.useRealTimers());

  // A window with two views, as the main window swaps its panel for the settings view.
  function Window({ view }: { view: 'panel' | 'settings' }) {
    return (
      <div>
        <TooltipLayer />
        {view === 'panel' ? (
          <section id="panel">
            <button id="chip" data-tip="Explain screenshot contents" disabled />
            <span id="text">text</span>
          </section>
        ) : (
          <section id="settings">settings</section>
        )}
      </div>
    );
  }
  const shown = async (id: string) => {
    fireEvent.pointerOver(document.getElementById(id)!);
    await act(async () => vi.advanceTimersByTime(TOOLTIP_DELAY_MS));
    expect(document.querySelector('.tipPill')).toHaveTextContent('Explain screenshot contents');
  };
  const flush = () => act(async () => {}); // lets the page-change watch run
  const pill = () => document.querySelector('.tipPill');

  beforeEach(() => vi.useFakeTimers());

  it('when the pointer is over something else, also without a pointer-out from the element', async () => {
    render(<Window view="panel" />);
    await shown('chip');
    fireEvent.pointerOver(document.getElementById('text')!);
    expect(pill()).toBeNull();
  });

  it.each([
    ['the pointer leaves the window', () => fireEvent.mouseLeave(document.documentElement)],
    ['the window loses the focus', () => fireEvent.blur(window)],
  ])('when %s', async (_, leave) => {
    render(<Window view="panel" />);
    await shown('chip');
    leave();
    expect(pill()).toBeNull();
  });

  it('when its element goes away', async () => {
    render(<Window view="panel" />);
    await shown('chip');
    document.getElementById('chip')!.remove();
    await flush();
    expect(pill()).toBeNull();
  });

  it('when the view changes', async () => {
    const { rerender } = render(<Window view="panel" />);
    await shown('chip');
    rerender(<Window view="settings" />);
    await flush();
    expect(pill()).toBeNull();
    expect(document.getElementById('settings')).not.toBeNull();
  });

  it.each([
    ['is made inert', (section: HTMLElement) => section.setAttribute('inert', '')],
    ['is hidden from view', (section: HTMLElement) => section.classList.add('collapsed')],
  ])('when the section around it %s', async (_, change) => {
    render(<Window view="panel" />);
    await shown('chip');
    const chip = document.getElementById('chip')!;
    // The test document has no layout: visibility follows the section's class here.
    chip.checkVisibility = () => !chip.closest('.collapsed');
    change(document.getElementById('panel')!);
    await flush();
    expect(pill()).toBeNull();
  });

  it('stays while the page changes elsewhere', async () => {
    render(<Window view="panel" />);
    await shown('chip');
    document.getElementById('text')!.textContent = 'other text';
    document.getElementById('text')!.className = 'busy';
    await flush();
    expect(pill()).not.toBeNull();
  });
});
