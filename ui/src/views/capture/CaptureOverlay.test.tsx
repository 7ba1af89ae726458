import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { installFakeCore, removeFakeCore, type FakeCore } from '../../test/fakeCore';
import { WithI18n, english } from '../../test/i18nForTests';
import { CaptureOverlay } from './CaptureOverlay';

let core: FakeCore;

beforeEach(() => {
  core = installFakeCore(async (command) =>
    command === 'get_overlay_monitor_info' ? { logicalWidth: 1440, logicalHeight: 900, scaleFactor: 2 } : null,
  );
});
afterEach(() => removeFakeCore());

async function mount() {
  await act(async () => {
    render(
      <WithI18n>
        <CaptureOverlay />
      </WithI18n>,
    );
  });
  return screen.getByTestId('capture-surface');
}

/** The requests sent, monitor queries left out. */
function requests() {
  return core.invoke.mock.calls.filter(([c]) => c !== 'get_overlay_monitor_info').map(([c, a]) => [c, a]);
}

function drag(surface: HTMLElement, from: [number, number], to: [number, number], button = 0) {
  fireEvent.mouseDown(surface, { button, clientX: from[0], clientY: from[1] });
  fireEvent.mouseMove(window, { clientX: to[0], clientY: to[1] });
  fireEvent.mouseUp(window, { button, clientX: to[0], clientY: to[1] });
}

it('sizes the surface from the monitor information', async () => {
  const surface = await mount();
  expect(surface.style.width).toBe('1440px');
  expect(surface.style.height).toBe('900px');
});

it.each([
  ['forwards', [100, 50], [300, 200]],
  ['backwards', [300, 200], [100, 50]],
] as const)('a drag %s sends one region grab with the same rectangle', async (_, from, to) => {
  const surface = await mount();
  drag(surface, [...from], [...to]);
  expect(requests()).toEqual([['capture_region_grab', { logicalX: 100, logicalY: 50, logicalW: 200, logicalH: 150 }]]);
});

it('draws the selection with its size while dragging', async () => {
  const surface = await mount();
  fireEvent.mouseDown(surface, { button: 0, clientX: 10, clientY: 20 });
  fireEvent.mouseMove(window, { clientX: 330, clientY: 200 });
  const box = screen.getByTestId('capture-selection');
  expect(box.style.left).toBe('10px');
  expect(box.style.width).toBe('320px');
  expect(box.textContent).toBe('320 × 180');
});

it('a click without moving sends nothing, and a later drag still sends', async () => {
  const surface = await mount();
  drag(surface, [40, 40], [40, 40]);
  expect(requests()).toEqual([]);
  drag(surface, [40, 40], [60, 70]);
  expect(requests()).toEqual([['capture_region_grab', { logicalX: 40, logicalY: 40, logicalW: 20, logicalH: 30 }]]);
});

it('a right-button drag draws and sends nothing', async () => {
  const surface = await mount();
  fireEvent.mouseDown(surface, { button: 2, clientX: 10, clientY: 10 });
  fireEvent.mouseMove(window, { clientX: 200, clientY: 200 });
  expect(screen.queryByTestId('capture-selection')).toBeNull();
  fireEvent.mouseUp(window, { button: 2, clientX: 200, clientY: 200 });
  expect(requests()).toEqual([]);
});

it('one request per opening: a second full-screen click and Escape after it send nothing', async () => {
  await mount();
  const full = screen.getByRole('button', { name: english('overlay.capture.modeFullscreen') });
  fireEvent.click(full);
  fireEvent.click(full);
  fireEvent.keyDown(window, { key: 'Escape' });
  expect(requests()).toEqual([['capture_fullscreen_grab', {}]]);
});

it('Escape cancels; the window button grabs a window at the next opening', async () => {
  await mount();
  fireEvent.keyDown(window, { key: 'Escape' });
  fireEvent.click(screen.getByRole('button', { name: english('overlay.capture.modeWindow') }));
  expect(requests()).toEqual([['capture_overlay_cancel', {}]]);
  await act(async () => core.deliver('capture-overlay-opened', { screen: null }));
  fireEvent.click(screen.getByRole('button', { name: english('overlay.capture.modeWindow') }));
  expect(requests()).toEqual([['capture_overlay_cancel', {}], ['capture_window_grab', {}]]);
});

it('an opening forgets a drag in progress and asks for the monitor again; a focus keeps the drag', async () => {
  const surface = await mount();
  fireEvent.mouseDown(surface, { button: 0, clientX: 10, clientY: 10 });
  fireEvent.mouseMove(window, { clientX: 50, clientY: 50 });
  // The overlay taking the keyboard back in the middle of a drag.
  await act(async () => fireEvent.focus(window));
  expect(screen.getByTestId('capture-selection')).toBeInTheDocument();
  await act(async () => core.deliver('capture-overlay-opened', { screen: null }));
  expect(screen.queryByTestId('capture-selection')).toBeNull();
  fireEvent.mouseUp(window, { button: 0, clientX: 90, clientY: 90 });
  expect(requests()).toEqual([]);
  expect(core.invoke.mock.calls.filter(([c]) => c === 'get_overlay_monitor_info')).toHaveLength(2);
});

it('the area mode is pressed and inert', async () => {
  await mount();
  const area = screen.getByRole('button', { name: english('overlay.capture.modeArea') });
  expect(area).toHaveAttribute('aria-pressed', 'true');
  fireEvent.click(area);
  expect(requests()).toEqual([]);
  expect(screen.getByRole('group', { name: english('overlay.capture.modeGroupAriaLabel') })).toBeTruthy();
});

it('each opening starts clean on its own picture of the screen; a request drops the picture', async () => {
  const surface = await mount();
  const picture = () => screen.queryByTestId('capture-screen')?.getAttribute('src') ?? null;
  await act(async () => core.deliver('capture-overlay-opened', { screen: '/capture-screen.bmp?1' }));
  expect(picture()).toBe('/capture-screen.bmp?1');
  drag(surface, [10, 10], [60, 60]);
  // Gone before the window hides: the next opening must not show this screen or this box.
  expect(picture()).toBeNull();
  expect(screen.queryByTestId('capture-selection')).toBeNull();

  // A drag in progress when the window went away is forgotten by the next opening, and the
  // request of this opening is allowed again.
  fireEvent.mouseDown(surface, { button: 0, clientX: 10, clientY: 10 });
  fireEvent.mouseMove(window, { clientX: 50, clientY: 50 });
  await act(async () => core.deliver('capture-overlay-opened', { screen: '/capture-screen.bmp?2' }));
  expect(screen.queryByTestId('capture-selection')).toBeNull();
  expect(picture()).toBe('/capture-screen.bmp?2');
  fireEvent.click(screen.getByRole('button', { name: english('overlay.capture.modeFullscreen') }));
  expect(requests()).toEqual([
    ['capture_region_grab', { logicalX: 10, logicalY: 10, logicalW: 50, logicalH: 50 }],
    ['capture_fullscreen_grab', {}],
  ]);

  // Without a picture (the grab failed) the page stays transparent.
  await act(async () => core.deliver('capture-overlay-opened', { screen: null }));
  expect(picture()).toBeNull();
});
