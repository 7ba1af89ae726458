import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { buildTourSteps, placeTourCard, writeTourRecord, type Box, type TourShortcuts } from './welcomeTourModel';

export interface WelcomeTourProps {
  onClose: () => void;
  shortcuts: TourShortcuts;
  /** Opens the sign-in dialog (after the tour has closed). */
  onSignIn?: () => void;
  signedIn: boolean;
}

interface Layout {
  stepId: string;
  anchor: Box | null;
  left: number;
  top: number;
}

const SPOTLIGHT_PAD = 6;

function anchorBox(anchor: string | undefined): Box | null {
  if (!anchor) return null;
  const element = document.querySelector(`[data-tour-anchor="${CSS.escape(anchor)}"]`);
  if (!element) return null;
  const { left, top, width, height } = element.getBoundingClientRect();
  return { left, top, width, height };
}

/** The first-run tour: a dimmed window, a spotlight on one element per step, and a card. */
export function WelcomeTour({ onClose, shortcuts, onSignIn, signedIn }: WelcomeTourProps) {
  const { t, i18n } = useTranslation();
  const steps = useMemo(
    () => buildTourSteps(t, shortcuts, signedIn),
    // The texts follow the language and the two shortcut settings while the tour is open.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [t, i18n.language, shortcuts.panel, shortcuts.inline, signedIn],
  );
  const [index, setIndex] = useState(0);
  // The list shrinks when an account arrives during the tour: stay on its new last step.
  const last = steps.length - 1;
  const current = Math.min(index, last);
  useEffect(() => {
    if (index > last) setIndex(last);
  }, [index, last]);
  const step = steps[current]!;

  const cardRef = useRef<HTMLDivElement>(null);
  const [layout, setLayout] = useState<Layout | null>(null);
  useLayoutEffect(() => {
    const measure = () => {
      const card = cardRef.current;
      if (!card) return;
      const anchor = anchorBox(step.anchor);
      const { width, height } = card.getBoundingClientRect();
      const at = placeTourCard(anchor, step.placement, { width, height }, { width: window.innerWidth, height: window.innerHeight });
      setLayout({ stepId: step.id, anchor, ...at });
    };
    measure();
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [step]);
  const placed = layout !== null && layout.stepId === step.id ? layout : null;

  const isLast = current === last;
  const onSkip = () => {
    writeTourRecord({ dismissed: true });
    onClose();
  };
  const onPrimary = () => {
    if (step.id === 'signin') {
      writeTourRecord({ completed: true });
      onClose();
      onSignIn?.();
    } else if (isLast) {
      writeTourRecord({ completed: true });
      onClose();
    } else {
      setIndex(current + 1);
    }
  };
  const primaryLabel =
    step.id === 'signin'
      ? t('welcomeTour.steps.signin.cta', { defaultValue: 'Sign in now' })
      : isLast
        ? t('welcomeTour.done')
        : t('welcomeTour.next');

  return (
    <div className="welcomeTourBackdrop" role="dialog" aria-modal="true" aria-labelledby="tourStepTitle">
      {placed?.anchor ? (
        <div
          className="welcomeTourSpotlight"
          style={{
            top: placed.anchor.top - SPOTLIGHT_PAD,
            left: placed.anchor.left - SPOTLIGHT_PAD,
            width: placed.anchor.width + 2 * SPOTLIGHT_PAD,
            height: placed.anchor.height + 2 * SPOTLIGHT_PAD,
          }}
        />
      ) : null}
      <div
        ref={cardRef}
        className="welcomeTourCard"
        style={placed ? { left: placed.left, top: placed.top } : { left: 0, top: 0, visibility: 'hidden' }}
      >
        <div className="welcomeTourStepLabel">{t('welcomeTour.stepLabel', { current: current + 1, total: steps.length })}</div>
        <h2 id="tourStepTitle">{step.title}</h2>
        <p>{step.body}</p>
        <div className="welcomeTourActions">
          <button type="button" className="welcomeTourSkip" onClick={onSkip}>
            {t('welcomeTour.skip')}
          </button>
          <div className="welcomeTourNav">
            {current > 0 ? (
              <button type="button" onClick={() => setIndex(current - 1)}>
                {t('welcomeTour.back')}
              </button>
            ) : null}
            <button type="button" className="welcomeTourPrimary" onClick={onPrimary}>
              {primaryLabel}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
