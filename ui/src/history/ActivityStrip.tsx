import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { activityAge } from './timeText';
import { MAX_ACTIVITY_EVENTS, type ActivityEvent } from './types';

export interface ActivityStripProps {
  recentEvents: readonly ActivityEvent[];
  onClear: () => void;
}

/** Chips of the newest clipboard events ("Source → saved · now"), aged once a second. */
export function ActivityStrip({ recentEvents, onClear }: ActivityStripProps) {
  const { t } = useTranslation();
  const [now, setNow] = useState(() => Date.now());
  const hasEvents = recentEvents.length > 0;

  useEffect(() => {
    if (!hasEvents) return;
    setNow(Date.now());
    const clock = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(clock);
  }, [hasEvents]);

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
