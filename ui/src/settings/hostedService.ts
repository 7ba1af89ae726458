// Whether this program offers the hosted AI service (asked of the core once per page), and the
// provider a run really uses: where there is no service, a stored "managed" runs on OpenAI.
import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { invokeCommand } from '../core/bridge';

// One answer per core bridge (a page has one; a test installs a new one for each case).
const answers = new WeakMap<object, boolean | null>();
const listeners = new Set<() => void>();

function bridge(): object | undefined {
  return typeof window === 'undefined' ? undefined : window.__PARVELIN__;
}

/** Asks the core once per bridge; an unanswered question keeps the service offered. */
export function askHostedService(): void {
  const core = bridge();
  if (!core || answers.has(core)) return;
  answers.set(core, null);
  const settle = (offered: boolean) => {
    answers.set(core, offered);
    for (const listener of [...listeners]) listener();
  };
  invokeCommand('managed_service_configured').then(
    (answer) => settle(answer !== false),
    () => settle(true),
  );
}

/** True when offered, false when the program has none, null until the core answered. A page
 * without the core (in a browser) offers it. */
export function hostedServiceOffered(): boolean | null {
  const core = bridge();
  return core ? (answers.get(core) ?? null) : true;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useHostedServiceOffered(): boolean | null {
  useEffect(askHostedService, []);
  return useSyncExternalStore(subscribe, hostedServiceOffered);
}

/** The provider a run uses: "managed" is OpenAI once the program is known to have no service. */
export function effectiveProvider(provider: string, offered: boolean | null): string {
  return provider === 'managed' && offered === false ? 'openai' : provider;
}

/** The settings with the effective provider (the same object when nothing changes). Views read
 * these; writes stay patches, so the stored choice is kept. */
export function useEffectiveSettings<T extends { provider: string }>(settings: T): T {
  const offered = useHostedServiceOffered();
  return useMemo(() => {
    const provider = effectiveProvider(settings.provider, offered);
    return provider === settings.provider ? settings : { ...settings, provider };
  }, [settings, offered]);
}
