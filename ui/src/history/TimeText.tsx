import { memo, useEffect, useReducer } from 'react';
import { useTranslation } from 'react-i18next';
import { watchClock } from './clock';
import { formatHistoryTimestamp, nextRelativeChange, parseTimestamp } from './timeText';

/**
 * A card's time text in the interface language. A relative text renders again on its own each
 * time it would read otherwise; its card does not.
 */
export const TimeText = memo(function TimeText({ time, format }: { time: string; format: string }) {
  const { i18n } = useTranslation();
  const [, tick] = useReducer((n: number) => n + 1, 0);

  useEffect(() => {
    if (format !== 'relative') return;
    const at = parseTimestamp(time);
    if (at === null) return;
    return watchClock((now) => nextRelativeChange(at, now), tick);
  }, [time, format]);

  return <bdi>{formatHistoryTimestamp(time, format, Date.now(), i18n.language)}</bdi>;
});
