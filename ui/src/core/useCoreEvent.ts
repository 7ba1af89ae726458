import { useEffect, useRef } from 'react';
import { subscribeEvent, type EventHandler } from './bridge';

/** Listens to a core event while the calling component is mounted; the latest handler is used. */
export function useCoreEvent<T = unknown>(name: string, handler: EventHandler<T>): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => subscribeEvent<T>(name, (event) => latest.current(event)), [name]);
}
