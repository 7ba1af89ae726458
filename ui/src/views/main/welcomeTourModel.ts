// The welcome tour's stored record, its steps and the placement of its card.
import type { TFunction } from 'i18next';
import { StorageKeys } from '../../settings/settings';

export interface TourRecord {
  completed: boolean;
  dismissed: boolean;
}

function storedObject(): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(StorageKeys.welcomeTour) ?? 'null');
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** The stored record; anything that is not a boolean `true` reads as false. */
export function readTourRecord(): TourRecord {
  const stored = storedObject();
  return { completed: stored.completed === true, dismissed: stored.dismissed === true };
}

/** Overlays `change` on the stored object and writes the whole object back. */
export function writeTourRecord(change: Partial<TourRecord>): void {
  try {
    localStorage.setItem(StorageKeys.welcomeTour, JSON.stringify({ ...storedObject(), ...change }));
  } catch {
    // Storage full or unavailable: the tour shows again next time, which is harmless.
  }
}

/** The tour opens at start until it was finished or skipped. */
export function welcomeTourShouldOpen(): boolean {
  const { completed, dismissed } = readTourRecord();
  return !completed && !dismissed;
}

/** Forgets the tour and the first-time hints it introduces, so all of them show again. */
export function forgetWelcomeTour(): void {
  for (const key of [StorageKeys.welcomeTour, StorageKeys.hasSeenAutoShowTip, StorageKeys.hasSeenUacWarning]) {
    try {
      localStorage.removeItem(key);
    } catch {
      // Nothing stored, nothing to forget.
    }
  }
}

export type Placement = 'center' | 'top' | 'bottom' | 'left' | 'right';

export interface TourStep {
  id: string;
  title: string;
  body: string;
  anchor?: string;
  placement?: Placement;
}

export interface TourShortcuts {
  panel: string;
  inline: string;
}

/** The tour's steps in the current language; the sign-in step only while signed out. */
export function buildTourSteps(t: TFunction, shortcuts: TourShortcuts, signedIn: boolean): TourStep[] {
  const steps: TourStep[] = [
    { id: 'welcome', title: t('welcomeTour.steps.welcome.title'), body: t('welcomeTour.steps.welcome.body'), placement: 'center' },
    {
      id: 'shortcut',
      title: t('welcomeTour.steps.shortcut.title', { shortcut: shortcuts.panel }),
      body: t('welcomeTour.steps.shortcut.body', { shortcut: shortcuts.panel }),
      anchor: 'topbar',
      placement: 'bottom',
    },
    {
      id: 'history',
      title: t('welcomeTour.steps.history.title'),
      body: t('welcomeTour.steps.history.body'),
      anchor: 'clipboard-strip',
      placement: 'bottom',
    },
    { id: 'actions', title: t('welcomeTour.steps.actions.title'), body: t('welcomeTour.steps.actions.body'), anchor: 'action-grid', placement: 'top' },
    {
      id: 'inline',
      title: t('welcomeTour.steps.inline.title'),
      body: t('welcomeTour.steps.inline.body', { shortcut: shortcuts.inline }),
      placement: 'center',
    },
    {
      id: 'settings',
      title: t('welcomeTour.steps.settings.title'),
      body: t('welcomeTour.steps.settings.body'),
      anchor: 'settings-button',
      placement: 'bottom',
    },
    {
      id: 'signin',
      title: t('welcomeTour.steps.signin.title'),
      body: t('welcomeTour.steps.signin.body'),
      anchor: 'account-control',
      placement: 'bottom',
    },
  ];
  return signedIn ? steps.filter((step) => step.id !== 'signin') : steps;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const TOUR_GAP = 12;

/** Where the card goes beside its anchor, held inside the viewport with the same margin. */
export function placeTourCard(
  anchor: Box | null,
  placement: string | undefined,
  card: { width: number; height: number },
  viewport: { width: number; height: number },
): { left: number; top: number } {
  const g = TOUR_GAP;
  const { width: w, height: h } = card;
  let left: number;
  let top: number;
  if (!anchor || placement === 'center') {
    left = (viewport.width - w) / 2;
    top = (viewport.height - h) / 2;
  } else if (placement === 'top') {
    left = anchor.left + anchor.width / 2 - w / 2;
    top = anchor.top - g - h;
  } else if (placement === 'left') {
    left = anchor.left - g - w;
    top = anchor.top + anchor.height / 2 - h / 2;
  } else if (placement === 'right') {
    left = anchor.left + anchor.width + g;
    top = anchor.top + anchor.height / 2 - h / 2;
  } else {
    left = anchor.left + anchor.width / 2 - w / 2;
    top = anchor.top + anchor.height + g;
  }
  return {
    left: Math.min(Math.max(left, g), Math.max(g, viewport.width - w - g)),
    top: Math.min(Math.max(top, g), Math.max(g, viewport.height - h - g)),
  };
}
