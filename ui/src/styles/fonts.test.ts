// The interface's own fonts: every face the style sheet asks for is shipped with the page, taken
// unchanged (file and script ranges) from its package, and nothing asks the system for a family.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';

const UI = process.cwd();
const strip = (text: string) => text.replace(/\/\*[\s\S]*?\*\//g, '');
const fonts = strip(readFileSync(join(UI, 'src/styles/fonts.css'), 'utf8'));
const index = strip(readFileSync(join(UI, 'src/styles/index.css'), 'utf8'));

interface Face {
  family: string;
  weight: string;
  file: string;
  range: string;
}

function faces(css: string): Face[] {
  return [...css.matchAll(/@font-face\s*\{([^}]*)\}/g)].map(([, body]) => {
    const get = (name: string) => body!.match(new RegExp(`${name}:\\s*([^;]+);`))?.[1]?.trim() ?? '';
    return { family: get('font-family').replace(/["']/g, ''), weight: get('font-weight'), file: get('src'), range: get('unicode-range') };
  });
}

/** The package's own faces for one weight, woff2 source only. */
function packageFaces(pkg: string, weight: number): Face[] {
  const css = readFileSync(join(UI, 'node_modules/@fontsource', pkg, `${weight}.css`), 'utf8');
  return faces(css).map((f) => ({ ...f, file: f.file.match(/url\(\.\/files\/([^)]+\.woff2)\)/)![1]! }));
}

const shipped = faces(fonts);

it.each([
  ['ibm-plex-sans', 'IBM Plex Sans', [400, 500, 600]],
  ['ibm-plex-mono', 'IBM Plex Mono', [400, 500]],
] as const)('ships %s in the weights the style sheet uses, each script range as its package has it', (pkg, family, weights) => {
  const mine = shipped.filter((f) => f.family === family);
  const expected = weights.flatMap((w) => packageFaces(pkg, w).map((f) => ({ ...f, file: `url("@fontsource/${pkg}/files/${f.file}") format("woff2")` })));
  expect(expected.length).toBeGreaterThan(weights.length); // several script subsets per weight
  expect(mine.map(({ family: fam, weight, file, range }) => ({ family: fam, weight, file, range }))).toEqual(expected);
  for (const f of mine) expect(existsSync(join(UI, 'node_modules', f.file.match(/url\("([^"]+)"\)/)![1]!))).toBe(true);
});

it('names only shipped files and never a system font, and blocks briefly instead of drawing a fallback first', () => {
  expect(fonts).not.toMatch(/local\(|https?:|data:/);
  for (const body of fonts.match(/@font-face\s*\{[^}]*\}/g) ?? []) expect(body).toContain('font-display: block;');
});

it('starts both stacks with the shipped families and leaves out families Linux never has', () => {
  const stack = (name: string) => index.match(new RegExp(`${name}:\\s*([^;]+);`))?.[1] ?? '';
  expect(stack('--font-sans')).toBe('"IBM Plex Sans", system-ui, Roboto, sans-serif');
  expect(stack('--font-mono')).toMatch(/^"IBM Plex Mono", .*monospace$/);
  expect(index).not.toMatch(/-apple-system|Segoe UI/);
});
