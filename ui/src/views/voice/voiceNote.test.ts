import { describe, expect, it } from 'vitest';
import {
  clockText,
  pillWindowHeight,
  pillWindowWidth,
  progressPercent,
  voiceNoteReducer,
  type VoiceNoteEvent,
  type VoiceNoteState,
} from './voiceNote';

const STATES: VoiceNoteState[] = ['idle', 'recording', 'paused', 'review', 'transcribing', 'result'];
const EVENTS: VoiceNoteEvent[] = ['RECORD', 'PAUSE', 'RESUME', 'STOP', 'TRANSCRIBE', 'DONE', 'FAIL', 'NEW', 'RESET'];

// Every pair that moves; every other pair stays.
const MOVES: Record<string, VoiceNoteState> = {
  'idle RECORD': 'recording',
  'recording PAUSE': 'paused',
  'recording STOP': 'review',
  'paused RESUME': 'recording',
  'paused STOP': 'review',
  'review TRANSCRIBE': 'transcribing',
  'review NEW': 'idle',
  'transcribing DONE': 'result',
  'transcribing FAIL': 'review',
  'result NEW': 'idle',
};

describe('voiceNoteReducer', () => {
  const table = STATES.flatMap((s) =>
    EVENTS.map((e) => [s, e, e === 'RESET' ? 'idle' : (MOVES[`${s} ${e}`] ?? s)] as const),
  );
  it.each(table)('%s on %s -> %s', (state, event, next) => {
    expect(voiceNoteReducer(state, event)).toBe(next);
  });
});

describe('window size', () => {
  it.each([
    [false, 100, 400],
    [false, 900, 400],
    [true, 100, 180],
    [true, 152, 180],
    [true, 153, 181],
    [true, 300, 328],
    [true, 532, 560],
    [true, 600, 560],
  ])('collapsed %s, natural width %d -> %d', (collapsed, natural, width) => {
    expect(pillWindowWidth(collapsed, natural)).toBe(width);
  });

  it.each([
    [100, 124],
    [100.2, 125],
    [456, 480],
    [1000, 480],
  ])('scroll height %d -> %d', (scroll, height) => {
    expect(pillWindowHeight(scroll)).toBe(height);
  });
});

it.each([
  [0, '00:00', 0],
  [9, '00:09', 15],
  [30, '00:30', 50],
  [60, '01:00', 100],
  [75, '01:15', 100],
  [300, '05:00', 100],
])('%d s reads %s at %d per cent', (secs, clock, percent) => {
  expect(clockText(secs)).toBe(clock);
  expect(progressPercent(secs)).toBe(percent);
});
