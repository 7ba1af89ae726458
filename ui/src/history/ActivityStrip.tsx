import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { activityAge, nextAgeChange } from './timeText';
import { MAX_ACTIVITY_EVENTS, type ActivityEvent } from './types';

export interface ActivityStripProps {
  recentEvents: readonly ActivityEvent[];
  onClear: () => void;
}

/** Chips of the newest clipboard events ("Source → saved · now"), aged as their texts change. */
export function ActivityStrip({ recentEvents, onClear }: ActivityStripProps) {
  const { t } = useTranslation();
  const [now, setNow] = useState(() => Date.now());
  const hasEvents = recentEvents.length > 0;

  // The clock wakes only when a shown age changes: each second in the first minute, then rarely.
  // It sleeps while the window is hidden and the ages catch up when it shows again.
  const [hidden, setHidden] = useState(() => document.visibilityState === 'hidden');
  useEffect(() => {
    const onVisibility = () => {
      setHidden(document.visibilityState === 'hidden');
      setNow(Date.now());
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => document.removeEventListener('visibilitychange', onVisibility);
  }, []);
  useEffect(() => {
    if (!hasEvents || hidden) return;
    const current = Date.now();
    const wait = Math.min(...recentEvents.slice(0, MAX_ACTIVITY_EVENTS).map((event) => nextAgeChange(event.at, current)));
    const clock = window.setTimeout(() => setNow(Date.now()), wait);
    return () => window.clearTimeout(clock);
  }, [hasEvents, hidden, recentEvents, now]);

  if (!hasEvents) return null;
  return (
    <section className="activityStrip" aria-label={t('panel.recentEventsLabel')}>
      <div className="activityHeader">
        <span className="activityTitle">{t('panel.recentActivity')}</span>
        <button type="button" className="stripTextButton" data-tip={t('panel.clearActivityTip')} onClick={onClear}>
          {t('panel.clear')}
        </button>
      </div>
      <ul className="activityChips">
        {recentEvents.slice(0, MAX_ACTIVITY_EVENTS).map((event) => (
          <li key={event.id} className={event.kept ? 'activityChip saved' : 'activityChip ignored'}>
            <bdi>{event.sourceName ?? t('panel.unknownSource')}</bdi>
            {' → '}
            {event.kept ? t('panel.activitySaved') : t('panel.activityIgnored')}
            {` · ${activityAge(event.at, now)}`}
          </li>
        ))}
      </ul>
    </section>
  );
}
