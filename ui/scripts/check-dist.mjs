// Checks the built interface (dist/_build) against what the core packs and the page needs:
// exactly the pinned files, a page without inline code or outside
// addresses, its head in order, and the main bundle loading each chunk by relative import.
import { readdirSync, readFileSync } from 'node:fs';

const OUT = 'dist/_build';
// The fonts: one file per script subset and weight, and each package's licence.
const FONTS = [
  ...['400', '500', '600'].flatMap((w) =>
    ['cyrillic', 'cyrillic-ext', 'greek', 'latin', 'latin-ext', 'vietnamese'].map((s) => `assets/fonts/ibm-plex-sans-${s}-${w}-normal.woff2`),
  ),
  ...['400', '500'].flatMap((w) =>
    ['cyrillic', 'cyrillic-ext', 'latin', 'latin-ext', 'vietnamese'].map((s) => `assets/fonts/ibm-plex-mono-${s}-${w}-normal.woff2`),
  ),
];
const EXPECTED = [
  'assets/index-B3a6lOWn.js',
  'assets/index-B8iOblmZ.css',
  'assets/index-BAGVOduB.js',
  'assets/index-BhvkobXz.js',
  'assets/index-OyEYaQxw.js',
  'index.html',
  'sounds/complete.wav',
  'tolmar-mark.svg',
  'assets/fonts/ibm-plex-mono-LICENSE.txt',
  'assets/fonts/ibm-plex-sans-LICENSE.txt',
  ...FONTS,
].sort();
const CHUNKS = ['index-BAGVOduB.js', 'index-OyEYaQxw.js', 'index-B3a6lOWn.js'];
const problems = [];

const files = readdirSync(OUT, { recursive: true, withFileTypes: true })
  .filter((d) => d.isFile())
  .map((d) => `${d.parentPath ?? d.path}/${d.name}`.slice(OUT.length + 1).replaceAll('\\', '/'))
  .sort();
if (JSON.stringify(files) !== JSON.stringify(EXPECTED)) problems.push(`files: ${files.join(', ')}`);

const html = readFileSync(`${OUT}/index.html`, 'utf8');
for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi))
  if (!/\bsrc=/.test(m[1] ?? '') || (m[2] ?? '').trim()) problems.push(`inline script: ${m[0].slice(0, 80)}`);
if (/\son[a-z]+\s*=/i.test(html)) problems.push('inline event handler attribute');
if (/<style\b|\sstyle\s*=/i.test(html)) problems.push('inline style');
if (/(https?:)?\/\/[a-z0-9.-]+\.[a-z]{2,}/i.test(html)) problems.push('outside address in index.html');
const head = (html.match(/<head>([\s\S]*)<\/head>/i)?.[1] ?? '').match(/<(meta|title|link|script)\b[^>]*>/gi) ?? [];
const HEAD_ORDER = [
  /^<meta charset="UTF-8"/i,
  /^<meta name="viewport" content="width=device-width, initial-scale=1.0"/,
  /^<title>$/,
  /^<link rel="icon" type="image\/svg\+xml" href="\/tolmar-mark.svg"/,
  /^<script type="module" crossorigin src="\/assets\/index-BhvkobXz.js">$/,
  /^<link rel="stylesheet" crossorigin href="\/assets\/index-B8iOblmZ.css">$/,
];
if (head.length !== HEAD_ORDER.length || !HEAD_ORDER.every((re, i) => re.test(head[i] ?? '')))
  problems.push(`head elements out of order:\n    ${head.join('\n    ')}`);
if (!/<title>Tolmar Parvelin<\/title>/.test(html)) problems.push('title is not "Tolmar Parvelin"');
const body = html.match(/<body>([\s\S]*)<\/body>/i)?.[1]?.trim();
if (body !== '<div id="root"></div>') problems.push(`body: ${body}`);

const css = readFileSync(`${OUT}/assets/index-B8iOblmZ.css`, 'utf8');
if (/url\(\s*["']?(data:|https?:|\/\/)/i.test(css)) problems.push('data:/outside url() in CSS');
if (/local\(/i.test(css)) problems.push('local() font source in CSS: the page never asks the system for its fonts');
const cssUrls = [...css.matchAll(/url\(\s*["']?\/([^"')]+)/g)].map((m) => m[1]).sort();
if (JSON.stringify([...new Set(cssUrls)]) !== JSON.stringify([...FONTS].sort())) problems.push(`CSS url()s are not the font files: ${cssUrls.join(', ')}`);

const entry = readFileSync(`${OUT}/assets/index-BhvkobXz.js`, 'utf8');
for (const chunk of CHUNKS) {
  if (!entry.includes(`import(\`./${chunk}\`)`) && !entry.includes(`import("./${chunk}")`))
    problems.push(`main bundle does not import ./${chunk} lazily`);
  const code = readFileSync(`${OUT}/assets/${chunk}`, 'utf8');
  if (!/from\s*["'`]\.\/index-BhvkobXz\.js["'`]/.test(code)) problems.push(`${chunk} does not import the main bundle`);
}
for (const f of EXPECTED.filter((f) => f.endsWith('.js'))) {
  const code = readFileSync(`${OUT}/${f}`, 'utf8');
  if (/\beval\(|new Function\(/.test(code)) problems.push(`${f} uses eval/new Function`);
}

if (problems.length) {
  console.error('check-dist FAILED:\n  ' + problems.join('\n  '));
  process.exit(1);
}
console.log(`check-dist OK: ${files.length} files`);
