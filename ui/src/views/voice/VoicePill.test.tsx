import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore, removeFakeCore, type FakeCore } from '../../test/fakeCore';
import { WithI18n, english } from '../../test/i18nForTests';
import { VoicePill } from './VoicePill';

type Args = Record<string, unknown>;
type Answer = (args: Args) => unknown;

const RECORDING = { durationSecs: 3, audioBase64: 'UklGRg==', mime: 'audio/wav' };
const TRANSCRIPT = 'remember the milk';

let core: FakeCore;
let answers: Record<string, Answer>;

function store(settings: Args) {
  localStorage.setItem('parvelin:settings', JSON.stringify({ provider: 'openai', translateTo: 'English', ...settings }));
}

async function mount(settings: Args = {}) {
  store(settings);
  render(
    <WithI18n>
      <VoicePill />
    </WithI18n>,
  );
  await settle();
}

const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const button = (name: string) => screen.getByRole('button', { name });
const click = async (name: string) => {
  fireEvent.click(button(name));
  await settle();
};
const calls = (name: string) => core.invoke.mock.calls.filter(([c]) => c === name).map(([, a]) => a as Args);
const names = () => core.invoke.mock.calls.map(([c]) => c).filter((c) => c !== 'voice_set_size' && c !== 'voice_recording_active');
const text = (id: string) => screen.getByTestId(id).textContent;
const escape = () =>
  act(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
  });

async function toResult() {
  await click(english('voice.recordButton'));
  await click(english('voice.stop'));
  await click(english('voice.transcribe'));
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  answers = {
    voice_stop_recording: () => RECORDING,
    voice_recording_active: () => true,
    run_audio_transcription: () => TRANSCRIPT,
    run_ai_action: (a) => `${String(a.action)}(${String(a.input)})`,
    get_ai_usage: () => ({ day: '2026-12-17', requests: 0, inputTokens: 0, outputTokens: 0 }),
    save_history: () => ({ kept: true, id: 1, reason: null, rowCount: 1 }),
  };
  core = installFakeCore(async (command, args) => (answers[command] ?? (() => null))((args ?? {}) as Args));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeFakeCore();
});

describe('recording', () => {
  it('stops by itself at one minute and shows the seconds the core reports', async () => {
    answers.voice_stop_recording = () => ({ ...RECORDING, durationSecs: 59 });
    await mount();
    await click(english('voice.recordButton'));
    await tick(59_000);
    expect(text('voice-elapsed')).toBe('00:59');
    expect(calls('voice_stop_recording')).toHaveLength(0);
    await tick(1_000);
    await tick(5_000);
    expect(calls('voice_stop_recording')).toHaveLength(1);
    expect(text('voice-duration')).toBe('00:59');
  });

  it('counts recorded time only', async () => {
    await mount();
    await click(english('voice.recordButton'));
    await tick(20_000);
    await click(english('voice.pause'));
    expect(screen.getByText(english('voice.paused'))).toBeInTheDocument();
    await tick(15_000);
    expect(text('voice-elapsed')).toBe('00:20');
    await click(english('voice.resume'));
    await tick(10_000);
    expect(text('voice-elapsed')).toBe('00:30');
    expect(screen.getByRole('progressbar', { name: english('voice.progressAriaLabel') })).toHaveAttribute('aria-valuenow', '50');
    await click(english('voice.stop'));
    expect(names()).toEqual(['voice_start_recording', 'voice_pause_recording', 'voice_resume_recording', 'voice_stop_recording']);
  });

  it('stays idle with the reason when the start fails', async () => {
    answers.voice_start_recording = () => Promise.reject('No microphone found');
    await mount();
    await click(english('voice.recordButton'));
    expect(screen.getByRole('alert')).toHaveTextContent('No microphone found');
    expect(button(english('voice.recordButton'))).toBeInTheDocument();
    await tick(60_000);
    expect(calls('voice_stop_recording')).toHaveLength(0);
  });

  it('returns to idle when the core says the recording ended elsewhere', async () => {
    await mount();
    await click(english('voice.recordButton'));
    await tick(2_000);
    answers.voice_recording_active = () => false;
    await tick(1_000);
    expect(button(english('voice.recordButton'))).toBeInTheDocument();
  });

  it('drops a stop answer that arrives after the note was reset', async () => {
    const late: ((v: unknown) => void)[] = [];
    answers.voice_stop_recording = () => new Promise((resolve) => late.push(resolve));
    await mount();
    await click(english('voice.recordButton'));
    await click(english('voice.stop'));
    await click(english('voice.reRecord'));
    await click(english('voice.recordButton'));
    await click(english('voice.stop'));
    await act(async () => late[1]!({ durationSecs: 7, audioBase64: 'c2Vjb25k', mime: '' }));
    await act(async () => late[0]!({ durationSecs: 42, audioBase64: 'Zmlyc3Q=', mime: 'audio/wav' }));
    expect(text('voice-duration')).toBe('00:07');
    await click(english('voice.transcribe'));
    expect(calls('run_audio_transcription')).toEqual([
      { audioBase64: 'c2Vjb25k', mimeType: 'audio/wav', settings: expect.objectContaining({ provider: 'openai' }), language: null },
    ]);
  });
});

describe('provider', () => {
  it('records only with OpenAI or the managed service, read again on each summon', async () => {
    await mount({ provider: 'anthropic' });
    expect(screen.queryByRole('button', { name: english('voice.recordButton') })).toBeNull();
    expect(screen.getByText(english('voice.needsProvider'))).toBeInTheDocument();
    expect(screen.getByText('Anthropic')).toBeInTheDocument();
    store({ provider: 'managed' });
    await act(async () => core.deliver('voice-summon', null));
    expect(button(english('voice.recordButton'))).toBeInTheDocument();
    expect(screen.getByText('Parvelin Managed AI')).toBeInTheDocument();
    expect(calls('voice_cancel_recording')).toHaveLength(1);
  });
});

describe('transcription', () => {
  it.each([
    [true, 1],
    [false, 0],
  ])('stores the transcript with source voice when history is %s', async (historyEnabled, saves) => {
    await mount({ historyEnabled, maxHistoryItems: 42, ignoredApps: [] });
    await toResult();
    expect(text('voice-heading')).toBe(english('voice.transcriptReady'));
    expect(text('voice-text')).toBe(TRANSCRIPT);
    expect(calls('save_history')).toEqual(
      saves ? [{ text: TRANSCRIPT, sensitive: false, ignoredApps: [], maxItems: 42, source: 'voice' }] : [],
    );
  });

  it('a transcript too large to lay out shows its size, is not offered to the history, copies whole', async () => {
    const long = 'spoken words '.repeat(20_000);
    answers.run_audio_transcription = () => long;
    await mount();
    await toResult();
    expect(screen.queryByTestId('voice-text')).toBeNull();
    expect(screen.getByRole('note')).toHaveTextContent(english('panel.largeResult').replace('{{size}}', '260 kB'));
    expect(calls('save_history')).toEqual([]);
    await click(english('panel.copy'));
    expect((calls('write_clipboard') as { text: string }[])[0]?.text === long).toBe(true);
  });

  it('marks a secret-looking transcript as sensitive', async () => {
    answers.run_audio_transcription = () => 'my key is sk-abcdefghijklmnopqrstuvwxyz0123456789';
    await mount();
    await toResult();
    expect(calls('save_history')[0]).toMatchObject({ sensitive: true, source: 'voice' });
  });

  it('goes back to review with the reason and keeps the recording for another try', async () => {
    answers.run_audio_transcription = () => Promise.reject('invalid api key');
    await mount();
    await toResult();
    expect(screen.getByRole('alert')).toHaveTextContent('invalid api key');
    expect(calls('save_history')).toHaveLength(0);
    answers.run_audio_transcription = () => TRANSCRIPT;
    await click(english('voice.transcribe'));
    expect(calls('run_audio_transcription').map((a) => a.audioBase64)).toEqual([RECORDING.audioBase64, RECORDING.audioBase64]);
    expect(text('voice-text')).toBe(TRANSCRIPT);
  });
});

describe('follow-up actions', () => {
  it('translates into a picked language, rewrites the translation and goes back', async () => {
    await mount();
    await toResult();
    await click(english('overlay.inline.chooseLangAriaLabel'));
    expect(screen.getByText('English').closest('button')).toHaveTextContent(`English${english('overlay.inline.translateDefaultBadge')}`);
    await click('German');
    expect(text('voice-heading')).toBe(`${english('actions.translate.label')} · German`);
    await click(english('actions.fix_grammar.label'));
    expect(text('voice-heading')).toBe(english('actions.fix_grammar.label'));
    expect(text('voice-text')).toBe(`rewrite(translate(${TRANSCRIPT}))`);
    const [translate, rewrite] = calls('run_ai_action');
    expect(translate).toEqual({
      action: 'translate',
      input: TRANSCRIPT,
      settings: expect.objectContaining({ translateTo: 'German' }),
      instruction: english('actions.translate.instructions'),
      actionLabel: english('actions.translate.label'),
    });
    expect(rewrite).toEqual({
      action: 'rewrite',
      input: `translate(${TRANSCRIPT})`,
      settings: expect.objectContaining({ translateTo: 'English' }),
      instruction: english('actions.fix_grammar.instructions'),
      actionLabel: english('actions.fix_grammar.label'),
    });
    expect(JSON.parse(localStorage.getItem('parvelin:settings')!).translateTo).toBe('English');
    await click(english('voice.backToTranscript'));
    expect(text('voice-text')).toBe(TRANSCRIPT);
    expect(text('voice-heading')).toBe(english('voice.transcriptReady'));
  });

  it('sends nothing once the daily cap is reached', async () => {
    answers.get_ai_usage = () => ({ day: '2026-12-17', requests: 3, inputTokens: 1200, outputTokens: 300 });
    await mount({ dailyTokenCap: 1500 });
    await toResult();
    await click(english('actions.fix_grammar.label'));
    expect(screen.getByRole('alert')).toHaveTextContent(
      english('status.dailyCapReached').replace('{{used}}', '1,500').replace('{{cap}}', '1,500'),
    );
    expect(calls('run_ai_action')).toHaveLength(0);
  });

  it('shows Copied for a moment after copying the shown text', async () => {
    await mount();
    await toResult();
    await click(english('panel.copy'));
    expect(calls('write_clipboard')).toEqual([{ text: TRANSCRIPT }]);
    await tick(1_499);
    expect(button(english('status.copied'))).toBeInTheDocument();
    await tick(1);
    expect(button(english('panel.copy'))).toBeInTheDocument();
  });

  it('switches the action display and stores it', async () => {
    await mount();
    await toResult();
    await click(english('actionDisplay.paletteIconsOnly'));
    expect(button(english('actionDisplay.paletteIconsOnly'))).toHaveAttribute('aria-pressed', 'true');
    expect(button(english('actions.fix_grammar.label'))).toHaveTextContent('');
    expect(JSON.parse(localStorage.getItem('parvelin:settings')!).paletteActionDisplay).toBe('icon');
  });
});

describe('window', () => {
  it('Escape closes the picker, then minimises, then hides', async () => {
    await mount();
    await toResult();
    await click(english('overlay.inline.chooseLangAriaLabel'));
    await escape();
    expect(screen.queryByText(english('overlay.inline.translateToHeader'))).toBeNull();
    expect(text('voice-text')).toBe(TRANSCRIPT);
    await escape();
    expect(calls('voice_cancel_recording')).toHaveLength(1);
    expect(screen.queryByTestId('voice-text')).toBeNull();
    expect(calls('plugin:window|hide')).toHaveLength(0);
    await escape();
    expect(calls('plugin:window|hide')).toHaveLength(1);
    expect(calls('voice_cancel_recording')).toHaveLength(2);
    expect(button(english('voice.recordButton'))).toHaveClass('voiceRecordButton');
  });

  it('minimising discards a recording in progress', async () => {
    await mount();
    await click(english('voice.recordButton'));
    await click(english('voice.minimize'));
    expect(calls('voice_cancel_recording')).toHaveLength(1);
    await tick(60_000);
    expect(calls('voice_stop_recording')).toHaveLength(0);
  });

  it.each([
    [100, 180],
    [300, 328],
    [600, 560],
  ])('collapsed with natural width %d asks for width %d', async (natural, width) => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const measuring = this.classList.contains('collapsed') && this.style.width === 'max-content';
      return { width: measuring ? natural : 0, height: 0 } as DOMRect;
    });
    await mount();
    expect(calls('voice_set_size').at(-1)).toEqual({ width: 400, height: 24 });
    await click(english('voice.minimize'));
    await tick(50);
    expect(calls('voice_set_size').at(-1)).toEqual({ width, height: 24 });
    await act(async () => core.deliver('voice-expand', null));
    await tick(50);
    expect(calls('voice_set_size').at(-1)).toEqual({ width: 400, height: 24 });
  });
});

describe('dragging', () => {
  const drag = async (target: Element, dx: number) => {
    fireEvent.mouseDown(target, { button: 0, buttons: 1, screenX: 100, screenY: 100 });
    fireEvent.mouseMove(target, { buttons: 1, screenX: 100 + dx, screenY: 100 });
    fireEvent.mouseUp(target, { button: 0, screenX: 100 + dx, screenY: 100 });
    await settle();
  };

  it('moves the window from the header and the collapsed pill, never from their other buttons', async () => {
    await mount();
    const header = document.querySelector('.voicePillHeader')!;
    await drag(header, 3);
    expect(calls('plugin:window|start_dragging')).toHaveLength(0);
    await drag(header.querySelector('.voicePillTitle')!, 4);
    expect(calls('plugin:window|start_dragging')).toHaveLength(1);
    await drag(header.querySelector('.voicePillClose')!, 20);
    expect(calls('plugin:window|start_dragging')).toHaveLength(1);
    await drag(button(english('voice.recordButton')), 20);
    expect(calls('plugin:window|start_dragging')).toHaveLength(1);

    await click(english('voice.minimize'));
    await drag(button(english('overlay.imagePalette.closeAriaLabel')), 20);
    expect(calls('plugin:window|start_dragging')).toHaveLength(1);
    await drag(button(english('voice.recordButton')), -10);
    expect(calls('plugin:window|start_dragging')).toHaveLength(2);
    // A press without a move still expands.
    await click(english('voice.recordButton'));
    expect(document.querySelector('.voicePillHeader')).not.toBeNull();
  });
});
