// The voice note's screen states and the pill's measurements, apart from the view.

export type VoiceNoteState = 'idle' | 'recording' | 'paused' | 'review' | 'transcribing' | 'result';
export type VoiceNoteEvent = 'RECORD' | 'PAUSE' | 'RESUME' | 'STOP' | 'TRANSCRIBE' | 'DONE' | 'FAIL' | 'NEW' | 'RESET';

const TRANSITIONS: Readonly<Record<VoiceNoteState, Partial<Record<VoiceNoteEvent, VoiceNoteState>>>> = {
  idle: { RECORD: 'recording' },
  recording: { PAUSE: 'paused', STOP: 'review' },
  paused: { RESUME: 'recording', STOP: 'review' },
  review: { TRANSCRIBE: 'transcribing', NEW: 'idle' },
  transcribing: { DONE: 'result', FAIL: 'review' },
  result: { NEW: 'idle' },
};

/** The next screen state; RESET always leads to idle, a pair not listed changes nothing. */
export function voiceNoteReducer(state: VoiceNoteState, event: VoiceNoteEvent): VoiceNoteState {
  if (event === 'RESET') return 'idle';
  return TRANSITIONS[state][event] ?? state;
}

/** Seconds a recording may last; the pill stops it there. */
export const RECORDING_LIMIT_SECS = 60;
export const LEVEL_BARS = 14;
/** Only these providers transcribe. */
export const VOICE_PROVIDERS: ReadonlySet<string> = new Set(['openai', 'managed']);

const EXPANDED_WIDTH = 400;
const COLLAPSED_MIN_WIDTH = 180;
const COLLAPSED_MAX_WIDTH = 560;
const MAX_HEIGHT = 480;
/** The transparent margin of 12 pixels on each side of the pill. */
const MARGIN = 24;
/** Room for the collapsed pill's border and rounding beyond its content. */
const COLLAPSED_EXTRA = 4;

/** The window width the pill asks for: fixed when expanded, the collapsed pill's own width within bounds. */
export function pillWindowWidth(collapsed: boolean, naturalWidth: number): number {
  if (!collapsed) return EXPANDED_WIDTH;
  return Math.min(COLLAPSED_MAX_WIDTH, Math.max(COLLAPSED_MIN_WIDTH, naturalWidth + MARGIN + COLLAPSED_EXTRA));
}

/** The window height the pill asks for: its content with the margin, at most 480. */
export function pillWindowHeight(scrollHeight: number): number {
  return Math.min(MAX_HEIGHT, Math.ceil(scrollHeight) + MARGIN);
}

/** Whole seconds as mm:ss. */
export function clockText(totalSecs: number): string {
  const secs = Math.max(0, Math.floor(totalSecs));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(secs / 60))}:${two(secs % 60)}`;
}

/** The recording progress bar's share, in per cent. */
export function progressPercent(elapsedSecs: number): number {
  return Math.min(100, (elapsedSecs / RECORDING_LIMIT_SECS) * 100);
}
