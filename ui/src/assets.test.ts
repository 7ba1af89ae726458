// The completion chime and the logo, as committed under public/.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { chimeWav } from '../scripts/make-chime.mjs';

// (happy-dom replaces the global URL, so paths are joined rather than resolved as file: URLs.)
const PUBLIC = join(import.meta.dirname, '..', 'public');
const wav = readFileSync(join(PUBLIC, 'sounds', 'complete.wav'));
const svg = readFileSync(join(PUBLIC, 'tolmar-mark.svg'), 'utf8');

function samples(): Int16Array {
  const out = new Int16Array(wav.readUInt32LE(40) / 2);
  for (let i = 0; i < out.length; i++) out[i] = wav.readInt16LE(44 + 2 * i);
  return out;
}

/** Power of one frequency in the signal (Goertzel). */
function goertzel(x: Int16Array, hz: number, rate: number): number {
  const k = 2 * Math.cos((2 * Math.PI * hz) / rate);
  let s1 = 0;
  let s2 = 0;
  for (const v of x) {
    const s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

describe('sounds/complete.wav', () => {
  it('has the exact RIFF/WAVE header: two chunks, PCM mono 22,050 Hz 16-bit', () => {
    expect(wav.length).toBe(9746);
    expect(wav.toString('ascii', 0, 4)).toBe('RIFF');
    expect(wav.readUInt32LE(4)).toBe(9738);
    expect(wav.toString('ascii', 8, 12)).toBe('WAVE');
    expect(wav.toString('ascii', 12, 16)).toBe('fmt ');
    expect(wav.readUInt32LE(16)).toBe(16);
    expect(wav.readUInt16LE(20)).toBe(1);
    expect(wav.readUInt16LE(22)).toBe(1);
    expect(wav.readUInt32LE(24)).toBe(22050);
    expect(wav.readUInt32LE(28)).toBe(44100);
    expect(wav.readUInt16LE(32)).toBe(2);
    expect(wav.readUInt16LE(34)).toBe(16);
    expect(wav.toString('ascii', 36, 40)).toBe('data');
    expect(wav.readUInt32LE(40)).toBe(9702);
  });

  it('holds 4,851 frames (0.22 s) whose largest magnitude is exactly 7,588', () => {
    const x = samples();
    expect(x.length).toBe(4851);
    expect(x.length / 22050).toBeCloseTo(0.22, 10);
    expect(Math.max(...Array.from(x, Math.abs))).toBe(7588);
    expect(x[0]).toBe(0); // starts from silence
  });

  it('is a bell of 880 Hz and 1,320 Hz that decays', () => {
    const x = samples();
    const p880 = goertzel(x, 880, 22050);
    const p1320 = goertzel(x, 1320, 22050);
    for (const other of [440, 660, 1100, 1760, 2640]) {
      expect(p880).toBeGreaterThan(50 * goertzel(x, other, 22050));
      expect(p1320).toBeGreaterThan(5 * goertzel(x, other, 22050));
    }
    // Amplitudes in the ratio 7 to 3: a power ratio near 49/9.
    expect(p880 / p1320).toBeGreaterThan(4);
    expect(p880 / p1320).toBeLessThan(7);
    const rms = (a: Int16Array) => Math.sqrt(a.reduce((s, v) => s + v * v, 0) / a.length);
    expect(rms(x.subarray(0, 1100))).toBeGreaterThan(4 * rms(x.subarray(3700)));
  });

  it('is what scripts/make-chime.mjs writes', () => {
    expect(Buffer.compare(chimeWav(), wav)).toBe(0);
  });
});

describe('tolmar-mark.svg', () => {
  const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
  const root = doc.documentElement;

  it('has the view box and even-odd rules on the root', () => {
    expect(root.tagName).toBe('svg');
    expect(root.getAttribute('viewBox')).toBe('0 0 20 20');
    expect(root.getAttribute('fill-rule')).toBe('evenodd');
    expect(root.getAttribute('clip-rule')).toBe('evenodd');
  });

  it('is exactly one path, filled #2F296A, of three closed cubic sub-paths', () => {
    expect(root.querySelectorAll('*')).toHaveLength(1);
    const paths = root.querySelectorAll('path');
    expect(paths).toHaveLength(1);
    expect(paths[0]?.getAttribute('fill')).toBe('#2F296A');
    const d = paths[0]?.getAttribute('d') ?? '';
    const subpaths = d.match(/M[^MZ]*Z/g) ?? [];
    expect(subpaths).toHaveLength(3);
    expect(subpaths.join('')).toBe(d.replace(/\s+$/, ''));
    for (const sub of subpaths) expect(sub).toMatch(/^M\s*-?[\d.]+[\s,]+-?[\d.]+\s*(C(\s*-?[\d.]+[\s,]*){6})+Z$/);
  });

  it('carries no script, style or outside reference', () => {
    expect(svg).not.toMatch(/<script|<style|href=|url\(|on[a-z]+=/i);
  });
});
