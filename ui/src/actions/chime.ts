// The completion chime: one audio element, made on first use and rewound for every play.
const CHIME_URL = '/sounds/complete.wav';
const CHIME_VOLUME = 0.3;

let chime: HTMLAudioElement | null = null;

export function playCompletionChime(): void {
  try {
    if (!chime) {
      chime = new Audio(CHIME_URL);
      chime.volume = CHIME_VOLUME;
    }
    chime.currentTime = 0;
    const playing = chime.play();
    if (playing) playing.catch(() => {});
  } catch {
    // no sound is no fault
  }
}
