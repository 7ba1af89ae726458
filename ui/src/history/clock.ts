// One timer for every time text of a window: each watcher says how long its text stays as it
// is, and the clock wakes once for the earliest of them (and those due just after it). While the page is hidden it sleeps and
// wakes every watcher when the page shows again.

interface Watcher {
  due: number;
  wait: (now: number) => number;
  wake: () => void;
}

const watchers = new Set<Watcher>();
let timer: ReturnType<typeof setTimeout> | null = null;
let timerDue = Infinity;
let visibilityHooked = false;

// The most a text is held back so that it changes with another one (copies are seen on the poll's
// ticks, so their texts tend to fall due close together).
const GATHER_MS = 100;
// Timers take 32-bit delays; a text that changes in weeks is looked at again after this.
const LONGEST_WAIT = 2 ** 31 - 1;

const hidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

function schedule(): void {
  let earliest = Infinity;
  if (!hidden()) for (const w of watchers) earliest = Math.min(earliest, w.due);
  // Texts due within GATHER_MS of the earliest change together, in one render and one paint.
  let due = earliest;
  for (const w of watchers) if (w.due <= earliest + GATHER_MS) due = Math.max(due, w.due);
  if (due === timerDue) return;
  if (timer !== null) clearTimeout(timer);
  timer = null;
  timerDue = due;
  if (due === Infinity) return;
  timer = setTimeout(fire, Math.min(LONGEST_WAIT, Math.max(0, due - Date.now())));
}

function fire(): void {
  timer = null;
  timerDue = Infinity;
  const now = Date.now();
  for (const w of [...watchers]) {
    if (w.due > now || !watchers.has(w)) continue;
    w.due = now + w.wait(now);
    w.wake();
  }
  schedule();
}

function onVisibility(): void {
  if (hidden()) {
    schedule();
    return;
  }
  for (const w of watchers) w.due = 0;
  fire();
}

/**
 * Calls `wake` whenever the `wait(now)` milliseconds it last answered have passed (Infinity:
 * never). Returns the function that ends the watch.
 */
export function watchClock(wait: (now: number) => number, wake: () => void): () => void {
  if (!visibilityHooked && typeof document !== 'undefined') {
    visibilityHooked = true;
    document.addEventListener('visibilitychange', onVisibility);
  }
  const now = Date.now();
  const watcher: Watcher = { due: now + wait(now), wait, wake };
  watchers.add(watcher);
  schedule();
  return () => {
    watchers.delete(watcher);
    schedule();
  };
}
