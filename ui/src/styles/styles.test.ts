import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const css = readFileSync(`${process.cwd()}/src/styles/index.css`, 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');

/** Top-level rules (outside @media and @keyframes) as [selector, declarations]. */
function topLevelRules(text: string): [string, Map<string, string>][] {
  const rules: [string, Map<string, string>][] = [];
  let depth = 0;
  let start = 0;
  let selector = '';
  let skip = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '{') {
      if (depth === 0) {
        selector = text.slice(start, i).trim();
        skip = selector.startsWith('@');
        start = i + 1;
      }
      depth++;
    } else if (ch === '}') {
      depth--;
      if (depth === 0) {
        if (!skip) {
          const decls = new Map<string, string>();
          for (const d of text.slice(start, i).split(';')) {
            const at = d.indexOf(':');
            if (at > 0) decls.set(d.slice(0, at).trim(), d.slice(at + 1).trim());
          }
          rules.push([selector.replace(/\s+/g, ' '), decls]);
        }
        start = i + 1;
      }
    }
  }
  return rules;
}

const rules = topLevelRules(css);
const PALETTES = ['slate', 'forest', 'sunset', 'midnight', 'mono'];
const PALETTE_TOKENS = [
  'bg', 'surface', 'surface-sunken', 'border', 'border-strong', 'text', 'text-muted', 'text-faint', 'text-on-accent',
  'primary', 'accent', 'accent-hover', 'focus-ring', 'jacarta-soft', 'jacarta-tint', 'ember-soft', 'ember-tint',
].map((t) => `--color-${t}`);

function rule(selector: string): Map<string, string> {
  const found = rules.filter(([s]) => s === selector);
  expect(found, selector).toHaveLength(1);
  return found[0]![1];
}

/** The tokens of a root with these attributes, as the DOM's own cascade resolves the sheet. */
function tokens(theme: string, palette: string): Map<string, string> {
  if (!document.getElementById('sheet-under-test')) {
    const sheet = document.createElement('style');
    sheet.id = 'sheet-under-test';
    sheet.textContent = css;
    document.head.appendChild(sheet);
  }
  const root = document.documentElement;
  root.setAttribute('data-theme', theme);
  root.setAttribute('data-palette', palette);
  const computed = getComputedStyle(root);
  const names = new Set(rules.flatMap(([, decls]) => [...decls.keys()]));
  return new Map([...names].map((name) => [name, computed.getPropertyValue(name).trim()]));
}

it('defines the 62 design tokens on the root', () => {
  expect([...rule(':root').keys()].filter((k) => k.startsWith('--'))).toHaveLength(62);
});

describe('token resolution', () => {
  it.each([
    ['light', 'ember', { '--color-bg': '#FFFFFF', '--color-primary': '#2F296A', '--color-accent': '#D97742', 'color-scheme': 'light' }],
    ['light', 'unknown', { '--color-bg': '#FFFFFF', '--color-primary': '#2F296A', '--color-accent': '#D97742' }],
    ['dark', 'ember', { '--color-bg': '#15131E', '--color-accent': '#E08A52', '--color-focus-ring': '#E08A52', 'color-scheme': 'dark' }],
    ['dark', 'slate', {
      '--color-bg': '#0F141B', '--color-accent': '#60A5FA', '--color-text-on-accent': '#0F141B',
      '--color-status-ok': '#5FA56A', '--color-status-warn': '#D9A23E', '--color-status-broken': '#D9645A',
      '--color-scrim': 'rgba(0, 0, 0, .58)', '--shadow-sm': '0 1px 2px rgba(0, 0, 0, .45)', 'color-scheme': 'dark',
    }],
    ['light', 'slate', { '--color-surface-sunken': 'rgba(51, 65, 85, .04)', '--color-ember-soft': 'rgba(37, 99, 235, .1)', '--color-status-ok': '#4F8A55' }],
    ['light', 'mono', { '--color-text-on-accent': '#FFFFFF', '--color-accent': '#DC2626' }],
    ['dark', 'mono', { '--color-text-on-accent': '#000000', '--color-accent': '#F87171' }],
    ['light', 'midnight', { '--color-text-muted': 'rgba(26, 31, 46, .65)', '--color-focus-ring': '#0D9488' }],
  ])('%s %s', (theme, palette, expected) => {
    const t = tokens(theme, palette);
    for (const [k, v] of Object.entries(expected)) expect(t.get(k), k).toBe(v);
  });

  it.each(PALETTES.flatMap((p) => [['light', p], ['dark', p]]))('%s %s sets exactly the 17 palette tokens', (theme, palette) => {
    const selector = theme === 'dark' ? `[data-theme="dark"][data-palette="${palette}"]` : `[data-palette="${palette}"]`;
    const decls = rule(selector);
    expect([...decls.keys()].filter((k) => k.startsWith('--')).sort()).toEqual([...PALETTE_TOKENS].sort());
    expect(decls.get('color-scheme')).toBe(theme);
    expect(decls.get('--color-text-on-accent')).toBe(theme === 'dark' ? decls.get('--color-bg') : '#FFFFFF');
  });
});

it.each([
  ['[data-density="compact"]', 'var(--space-3)'],
  ['[data-theme="dark"] [data-density="compact"], [data-theme="dark"][data-density="compact"]', 'var(--space-4)'],
  ['[data-density="comfortable"]', 'var(--space-6)'],
])('density %s sets --section-gap %s', (selector, gap) => {
  expect(rule(selector).get('--section-gap')).toBe(gap);
});

it('keeps the floating windows transparent and unscrolled', () => {
  for (const cls of ['overlay-body', 'image-palette-body', 'voice-pill-body', 'capture-body']) {
    const decls = rules.filter(([s]) => s.split(', ').includes(`body.${cls}`)).map(([, d]) => d);
    expect(decls.some((d) => d.get('background') === 'transparent' && d.get('overflow') === 'hidden'), cls).toBe(true);
  }
  expect(rule('body.capture-body').get('cursor')).toBe('crosshair');
});

it('stops motion when the system asks for less', () => {
  const block = css.match(/@media \(prefers-reduced-motion: reduce\) \{([\s\S]*)\}\s*$/)?.[1] ?? '';
  for (const d of ['animation-duration: 0ms !important', 'transition-duration: 0ms !important', '--motion-base: 0ms'])
    expect(block).toContain(d);
  for (const name of ['workingSpin', 'voicePulseAnim', 'voiceWaveAnim', 'voiceSpin']) expect(css).toContain(`@keyframes ${name} `);
});

it('loads nothing from outside', () => {
  expect(css).not.toMatch(/@import|@font-face|url\(/);
});
