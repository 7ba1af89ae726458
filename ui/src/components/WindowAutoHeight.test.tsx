import { act, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore, removeFakeCore, type FakeCore } from '../test/fakeCore';
import { heightToRequest, neededHeight, useWindowAutoHeight } from './WindowAutoHeight';

it.each([
  [400, 560, 0, 400],
  [564, 560, 0, null], // 4 px away
  [565, 560, 0, 565], // 5 px away
  [556, 560, 0, null],
  [555, 560, 0, 555],
  [700, 560, 700, null], // already requested
  [null, 560, 0, null], // a row is not rendered
])('heightToRequest(needed %s, viewport %s, last %s) = %s', (needed, viewport, last, out) => {
  expect(heightToRequest(needed, viewport, last)).toBe(out);
});

function box(height: number): Element {
  const el = document.createElement('div');
  document.body.appendChild(el);
  el.getBoundingClientRect = () => ({ height }) as DOMRect;
  return el;
}

it.each([
  [[76.2, 500.05, 36], 613],
  [[100, 200, 100], 400],
  [[0.1, 0, 0], 1],
])('neededHeight(%j) rounds the sum up: %s', (heights, sum) => {
  expect(neededHeight(heights.map(box))).toBe(sum);
});

describe('useWindowAutoHeight', () => {
  let core: FakeCore;
  const heights = { topbar: 80, content: 280, footer: 40 };

  function Main({ dep, settings }: { dep: number; settings?: boolean }) {
    const topbar = useRef<HTMLElement>(null);
    const content = useRef<HTMLDivElement>(null);
    const footer = useRef<HTMLElement>(null);
    useWindowAutoHeight(topbar, content, footer, [dep, settings]);
    const measured = (h: () => number) => (el: HTMLElement | null) => {
      if (el) el.getBoundingClientRect = () => ({ height: h() }) as DOMRect;
    };
    return (
      <>
        <header ref={(el) => { topbar.current = el; measured(() => heights.topbar)(el); }} />
        {settings ? null : <div ref={(el) => { content.current = el; measured(() => heights.content)(el); }} />}
        <footer ref={(el) => { footer.current = el; measured(() => heights.footer)(el); }} />
      </>
    );
  }

  const fits = () => core.invoke.mock.calls.filter(([c]) => c === 'fit_main_window').map(([, a]) => a);

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
    Object.assign(heights, { topbar: 80, content: 280, footer: 40 });
    core = installFakeCore();
  });
  const initialViewport = window.innerHeight;
  afterEach(() => {
    vi.useRealTimers();
    removeFakeCore();
    Object.defineProperty(window, 'innerHeight', { configurable: true, value: initialViewport });
  });

  it('asks once for the content height, and not again on focus', () => {
    render(<Main dep={1} />);
    act(() => vi.advanceTimersToNextFrame());
    expect(fits()).toEqual([{ height: 400 }]);
    act(() => {
      window.dispatchEvent(new Event('focus'));
      vi.advanceTimersToNextFrame();
    });
    expect(fits()).toEqual([{ height: 400 }]);
  });

  it('sends whole pixels, remeasures on changes, and never in the settings view', () => {
    const view = render(<Main dep={1} />);
    heights.content = 292.3;
    view.rerender(<Main dep={2} />);
    expect(fits()).toEqual([{ height: 400 }, { height: 413 }]);
    view.rerender(<Main dep={3} settings />);
    act(() => vi.advanceTimersToNextFrame());
    expect(fits()).toHaveLength(2);
    view.rerender(<Main dep={4} />); // back with the same height: nothing
    expect(fits()).toHaveLength(2);
    heights.footer = 60;
    act(() => window.dispatchEvent(new Event('focus')));
    expect(fits()).toEqual([{ height: 400 }, { height: 413 }, { height: 433 }]);
  });

  function setViewport(height: number, resized = true) {
    Object.defineProperty(window, 'innerHeight', { configurable: true, value: height });
    if (resized) act(() => window.dispatchEvent(new Event('resize')));
  }

  it('a change let pass while a request was on its way is fitted once the requested size arrives', () => {
    setViewport(690, false);
    heights.content = 592; // 712 in all
    const view = render(<Main dep={1} />);
    expect(fits()).toEqual([{ height: 712 }]);
    heights.content = 570; // back to 690: the old viewport fits it, so nothing goes out yet
    view.rerender(<Main dep={2} />);
    act(() => vi.advanceTimersToNextFrame());
    expect(fits()).toEqual([{ height: 712 }]);
    setViewport(712); // the request arrives
    act(() => vi.advanceTimersToNextFrame());
    expect(fits()).toEqual([{ height: 712 }, { height: 690 }]);
    setViewport(690);
    act(() => vi.advanceTimersToNextFrame());
    setViewport(900); // the user's own resize: left alone
    act(() => vi.advanceTimersToNextFrame());
    expect(fits()).toEqual([{ height: 712 }, { height: 690 }]);
  });

  it('follows a row that changes size without a dependency changing, once a frame', () => {
    const observed: (() => void)[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: () => void) {
          observed.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    try {
      render(<Main dep={1} />);
      act(() => vi.advanceTimersToNextFrame());
      expect(fits()).toEqual([{ height: 400 }]);
      heights.content = 330; // a card's text wrapped, say
      act(() => {
        observed[0]!();
        observed[0]!();
      });
      expect(fits()).toHaveLength(1);
      act(() => vi.advanceTimersToNextFrame());
      expect(fits()).toEqual([{ height: 400 }, { height: 450 }]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('asks for nothing outside the program', () => {
    removeFakeCore();
    render(<Main dep={1} />);
    act(() => vi.advanceTimersToNextFrame());
    expect(core.invoke).not.toHaveBeenCalled();
  });
});
