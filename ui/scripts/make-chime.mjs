// Writes public/sounds/complete.wav, the completion chime: 16-bit mono PCM at
// 22,050 Hz, 4,851 frames (0.22 s), a bell tone of 880 Hz and 1,320 Hz in the ratio 7 to 3,
// a 5 ms linear attack, then an e^(-18 t) decay, scaled so the largest magnitude is 7,588.
// Run: `npm run chime`. The test suite checks that the committed file equals this output.
import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SAMPLE_RATE = 22050;
export const FRAMES = 4851;
export const PEAK = 7588;
const ATTACK_S = 0.005;
const DECAY_PER_S = 18;
const LOW = { hz: 880, amp: 0.19 };
const HIGH = { hz: 1320, amp: (0.19 * 3) / 7 }; // ≈ 0.081

/** The chime as 16-bit samples. */
export function chimeSamples() {
  const raw = new Float64Array(FRAMES);
  let max = 0;
  for (let i = 0; i < FRAMES; i++) {
    const t = i / SAMPLE_RATE;
    const envelope = t < ATTACK_S ? t / ATTACK_S : Math.exp(-DECAY_PER_S * (t - ATTACK_S));
    const v =
      envelope *
      (LOW.amp * Math.sin(2 * Math.PI * LOW.hz * t) + HIGH.amp * Math.sin(2 * Math.PI * HIGH.hz * t));
    raw[i] = v;
    max = Math.max(max, Math.abs(v));
  }
  // Scaling by PEAK / max maps the largest magnitude to exactly PEAK and every other one below it.
  const scale = PEAK / max;
  return Int16Array.from(raw, (v) => Math.round(v * scale));
}

/** The chime as a complete RIFF/WAVE file: a "fmt " chunk and a "data" chunk, nothing else. */
export function chimeWav() {
  const samples = chimeSamples();
  const dataBytes = samples.length * 2;
  const buf = Buffer.alloc(44 + dataBytes);
  buf.write('RIFF', 0, 'ascii');
  buf.writeUInt32LE(36 + dataBytes, 4);
  buf.write('WAVE', 8, 'ascii');
  buf.write('fmt ', 12, 'ascii');
  buf.writeUInt32LE(16, 16); // fmt chunk size
  buf.writeUInt16LE(1, 20); // integer PCM
  buf.writeUInt16LE(1, 22); // mono
  buf.writeUInt32LE(SAMPLE_RATE, 24);
  buf.writeUInt32LE(SAMPLE_RATE * 2, 28); // byte rate
  buf.writeUInt16LE(2, 32); // block alignment
  buf.writeUInt16LE(16, 34); // bits per sample
  buf.write('data', 36, 'ascii');
  buf.writeUInt32LE(dataBytes, 40);
  samples.forEach((s, i) => buf.writeInt16LE(s, 44 + 2 * i));
  return buf;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = resolve(dirname(fileURLToPath(import.meta.url)), '../public/sounds/complete.wav');
  mkdirSync(dirname(out), { recursive: true });
  const wav = chimeWav();
  writeFileSync(out, wav);
  console.log(`wrote ${out} (${wav.length} bytes)`);
}
