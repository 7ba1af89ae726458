import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StorageKeys } from '../../settings/settings';
import { installFakeCore, removeFakeCore, type FakeCore } from '../../test/fakeCore';
import { WithI18n, english } from '../../test/i18nForTests';
import { MainWindow } from './MainWindow';
import { WelcomeTour } from './WelcomeTour';
import { placeTourCard, readTourRecord, welcomeTourShouldOpen, writeTourRecord } from './welcomeTourModel';

// jsdom lays nothing out: boxes come from this table (viewport 1024 × 768, card 300 × 200).
const CARD = { width: 300, height: 200 };
let boxes: Record<string, { left: number; top: number; width: number; height: number }>;

function boxOf(element: Element) {
  if (element.classList.contains('welcomeTourCard')) return { left: 0, top: 0, ...CARD };
  return boxes[element.getAttribute('data-tour-anchor') ?? ''] ?? { left: 0, top: 0, width: 0, height: 0 };
}

const SHORTCUTS = { panel: 'Alt+V', inline: 'Alt+Shift+V' };

function Page({ signedIn = false, onClose = () => {}, onSignIn = () => {} }) {
  return (
    <WithI18n>
      <header data-tour-anchor="topbar" />
      <button type="button" data-tour-anchor="settings-button" />
      <WelcomeTour onClose={onClose} shortcuts={SHORTCUTS} onSignIn={onSignIn} signedIn={signedIn} />
    </WithI18n>
  );
}

const card = () => document.querySelector('.welcomeTourCard') as HTMLElement;
const spotlight = () => document.querySelector('.welcomeTourSpotlight') as HTMLElement | null;
const label = () => document.querySelector('.welcomeTourStepLabel')!.textContent;
const primary = () => document.querySelector('.welcomeTourPrimary') as HTMLButtonElement;
const next = (times: number) => {
  for (let i = 0; i < times; i++) fireEvent.click(primary());
};

beforeEach(() => {
  localStorage.clear();
  boxes = {
    topbar: { left: 0, top: 0, width: 1024, height: 48 },
    'settings-button': { left: 1000, top: 10, width: 20, height: 20 },
  };
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const { left, top, width, height } = boxOf(this);
    return { left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON() {} } as DOMRect;
  });
});
afterEach(() => vi.restoreAllMocks());

describe('the tour card', () => {
  it('opens on step 1 of 7, centred, without a spotlight', () => {
    render(<Page />);
    expect(label()).toBe('Step 1 of 7');
    expect(screen.getByRole('dialog')).toHaveAccessibleName(english('welcomeTour.steps.welcome.title'));
    expect(card().style).toMatchObject({ left: '362px', top: '284px', visibility: '' });
    expect(spotlight()).toBeNull();
    expect(screen.queryByRole('button', { name: english('welcomeTour.back') })).toBeNull();
  });

  it('step 2 spotlights the top bar and sits 12 px below it, centred on it', () => {
    render(<Page />);
    next(1);
    expect(screen.getByRole('heading').textContent).toBe('Open with Alt+V');
    expect(spotlight()!.style).toMatchObject({ top: '-6px', left: '-6px', width: '1036px', height: '60px' });
    expect(card().style).toMatchObject({ left: '362px', top: '60px' });
  });

  it('a missing anchor centres the card without a spotlight; step 6 is clamped 12 px inside the window', () => {
    render(<Page />);
    next(2); // step 3: the history strip is not on this page
    expect(label()).toBe('Step 3 of 7');
    expect(spotlight()).toBeNull();
    expect(card().style).toMatchObject({ left: '362px', top: '284px' });
    next(3);
    expect(label()).toBe('Step 6 of 7');
    expect(card().style).toMatchObject({ left: '712px', top: '42px' });
  });

  it('measures again when anything scrolls or the window is resized', () => {
    render(<Page />);
    next(1);
    boxes.topbar = { left: 0, top: -30, width: 1024, height: 48 };
    act(() => void document.querySelector('header')!.dispatchEvent(new Event('scroll')));
    expect(spotlight()!.style.top).toBe('-36px');
    boxes.topbar = { left: 0, top: 100, width: 1024, height: 48 };
    act(() => void window.dispatchEvent(new Event('resize')));
    expect(card().style.top).toBe('160px');
  });

  it('signed in: six steps, the last one offers Done, which stores completed', () => {
    const onClose = vi.fn();
    render(<Page signedIn onClose={onClose} />);
    next(5);
    expect(label()).toBe('Step 6 of 6');
    expect(primary().textContent).toBe(english('welcomeTour.done'));
    fireEvent.click(primary());
    expect(onClose).toHaveBeenCalledOnce();
    expect(readTourRecord()).toEqual({ completed: true, dismissed: false });
  });

  it('Sign in now stores completed, closes, then opens the sign-in dialog', () => {
    const order: string[] = [];
    render(<Page onClose={() => order.push('close')} onSignIn={() => order.push(`signIn ${localStorage.getItem(StorageKeys.welcomeTour)}`)} />);
    next(6);
    expect(primary().textContent).toBe(english('welcomeTour.steps.signin.cta'));
    fireEvent.click(primary());
    expect(order).toEqual(['close', 'signIn {"completed":true}']);
  });

  it('an account arriving while on step 7 leaves the tour on its new last step', () => {
    const view = render(<Page />);
    next(6);
    expect(label()).toBe('Step 7 of 7');
    view.rerender(<Page signedIn />);
    expect(label()).toBe('Step 6 of 6');
    expect(primary().textContent).toBe(english('welcomeTour.done'));
    fireEvent.click(screen.getByRole('button', { name: english('welcomeTour.back') }));
    expect(label()).toBe('Step 5 of 6');
  });

  it('Skip stores dismissed, and the tour no longer opens', () => {
    const onClose = vi.fn();
    render(<Page onClose={onClose} />);
    next(2);
    fireEvent.click(screen.getByRole('button', { name: english('welcomeTour.skip') }));
    expect(onClose).toHaveBeenCalledOnce();
    expect(JSON.parse(localStorage.getItem(StorageKeys.welcomeTour)!)).toEqual({ dismissed: true });
    expect(welcomeTourShouldOpen()).toBe(false);
  });
});

describe('the stored record', () => {
  it.each([
    [null, true],
    ['not json', true],
    ['[true]', true],
    ['{"completed":"yes"}', true],
    ['{"dismissed":1}', true],
    ['{"completed":true}', false],
    ['{"dismissed":true,"completed":false}', false],
  ])('%s opens the tour: %s', (stored, opens) => {
    if (stored !== null) localStorage.setItem(StorageKeys.welcomeTour, stored);
    expect(welcomeTourShouldOpen()).toBe(opens);
  });

  it('a write keeps the other stored fields', () => {
    localStorage.setItem(StorageKeys.welcomeTour, '{"dismissed":true,"seenAt":3}');
    writeTourRecord({ completed: true });
    expect(JSON.parse(localStorage.getItem(StorageKeys.welcomeTour)!)).toEqual({ dismissed: true, seenAt: 3, completed: true });
  });
});

describe('placement', () => {
  const anchor = { left: 400, top: 300, width: 200, height: 100 };
  const viewport = { width: 1024, height: 768 };
  it.each([
    ['center', anchor, { left: 362, top: 284 }],
    ['bottom', null, { left: 362, top: 284 }],
    ['top', anchor, { left: 350, top: 88 }],
    ['bottom', anchor, { left: 350, top: 412 }],
    ['sideways', anchor, { left: 350, top: 412 }],
    [undefined, anchor, { left: 350, top: 412 }],
    ['left', anchor, { left: 88, top: 250 }],
    ['right', anchor, { left: 612, top: 250 }],
    ['top', { left: 0, top: 0, width: 10, height: 10 }, { left: 12, top: 12 }],
    ['bottom', { left: 1000, top: 700, width: 24, height: 60 }, { left: 712, top: 556 }],
  ])('%s of %j', (placement, box, at) => {
    expect(placeTourCard(box, placement, CARD, viewport)).toEqual(at);
  });

  it('a card larger than the window sticks to the top left margin', () => {
    expect(placeTourCard(null, 'center', { width: 2000, height: 900 }, viewport)).toEqual({ left: 12, top: 12 });
  });
});

describe('in the main window', () => {
  let core: FakeCore;
  beforeEach(() => {
    vi.useFakeTimers();
    core = installFakeCore(async (command) => {
      throw `Command ${command} not found`;
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    removeFakeCore();
  });

  async function mount(replay: { current: (() => void) | null }) {
    render(
      <WithI18n>
        <MainWindow
          renderSettingsView={(context) => {
            replay.current = context.replayWelcomeTour;
            return <div className="settingsShell" />;
          }}
        />
      </WithI18n>,
    );
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
  }

  it('opens on first start; a finished tour stays closed until replayed on the panel', async () => {
    const replay: { current: (() => void) | null } = { current: null };
    await mount(replay);
    expect(label()).toBe('Step 1 of 7');
    next(1);
    // The tour takes no keys: Escape hides the window and the tour stays on its step.
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(core.invoke.mock.calls.filter(([c]) => c === 'plugin:window|hide')).toHaveLength(1);
    expect(label()).toBe('Step 2 of 7');
    fireEvent.click(screen.getByRole('button', { name: english('welcomeTour.skip') }));
    expect(document.querySelector('.welcomeTourCard')).toBeNull();

    localStorage.setItem(StorageKeys.hasSeenAutoShowTip, 'true');
    localStorage.setItem(StorageKeys.hasSeenUacWarning, 'true');
    fireEvent.click(screen.getByRole('button', { name: english('panel.settingsTip') }));
    expect(document.querySelector('.settingsShell')).not.toBeNull();
    act(() => replay.current!());
    expect(label()).toBe('Step 1 of 7');
    expect(document.querySelector('.settingsShell')).toBeNull();
    for (const key of [StorageKeys.welcomeTour, StorageKeys.hasSeenAutoShowTip, StorageKeys.hasSeenUacWarning]) {
      expect(localStorage.getItem(key)).toBeNull();
    }
  });
});
