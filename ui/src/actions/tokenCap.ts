// Today's AI usage and the daily token cap of the direct cloud providers.
import { invokeCommand } from '../core/bridge';
import type { AiUsage as DailyUsage } from '../core/commands';

/** The counts of today's usage (the core's record without its day). */
export type AiUsage = Pick<DailyUsage, 'requests' | 'inputTokens' | 'outputTokens'>;

export const ZERO_USAGE: AiUsage = Object.freeze({ requests: 0, inputTokens: 0, outputTokens: 0 });

const count = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null);

/** The usage in a `get_ai_usage` answer, or null when the answer has not that shape. */
export function parseUsage(answer: unknown): AiUsage | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const { requests, inputTokens, outputTokens } = answer as Record<string, unknown>;
  const r = count(requests);
  const i = count(inputTokens);
  const o = count(outputTokens);
  return r === null || i === null || o === null ? null : { requests: r, inputTokens: i, outputTokens: o };
}

/** Today's usage from the core; null when the call fails or answers something else. */
export async function fetchUsage(): Promise<AiUsage | null> {
  try {
    return parseUsage(await invokeCommand('get_ai_usage'));
  } catch {
    return null;
  }
}

/** Whether the cap counts for this provider and cap (only OpenAI and Anthropic, only above 0). */
export function capApplies(provider: string, cap: number): boolean {
  return (provider === 'openai' || provider === 'anthropic') && cap > 0;
}

export const usedTokens = (u: AiUsage): number => u.inputTokens + u.outputTokens;

/** Whether a run is refused: the cap applies and today's tokens have reached it. */
export function capReached(provider: string, cap: number, usage: AiUsage): boolean {
  return capApplies(provider, cap) && usedTokens(usage) >= cap;
}

/** The whole percentage for the heads-up (80 % or more used, cap not yet reached), else null. */
export function headsUpPercent(provider: string, cap: number, usage: AiUsage): number | null {
  if (!capApplies(provider, cap)) return null;
  const total = usedTokens(usage);
  const ratio = total / cap;
  return ratio >= 0.8 && total < cap ? Math.round(ratio * 100) : null;
}
