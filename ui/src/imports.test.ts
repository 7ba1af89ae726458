// The folders are layers: each may import from the folders listed for it and from nothing else,
// so the arrows run one way (tests and the test helpers are free).
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, normalize, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const MAY_IMPORT: Record<string, readonly string[]> = {
  core: [],
  locales: [],
  styles: [],
  i18n: ['core', 'locales'],
  theme: ['core'],
  settings: ['core', 'i18n', 'locales', 'theme'],
  components: ['core', 'i18n'],
  history: ['core', 'i18n', 'components', 'settings'],
  actions: ['core', 'i18n', 'components', 'settings', 'history'],
  views: ['core', 'i18n', 'components', 'settings', 'theme', 'history', 'actions'],
  app: ['core', 'i18n', 'locales', 'theme', 'settings', 'components', 'history', 'actions', 'views', 'styles'],
  // main.tsx and the other files at the top
  '.': ['app', 'core', 'styles'],
};

const SRC = import.meta.dirname;
const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(?\s*|import\.meta\.glob(?:<[^>]*>)?\(\s*)'([^']+)'/g;

/** The top folder of a path inside src: its first part, or "." for a file at the top. */
function topOf(path: string): string {
  const parts = relative(SRC, path).split(/[\\/]/);
  const first = parts[0]!;
  return parts.length === 1 && /\.[a-z]+$/.test(first) ? '.' : first; // a bare folder name is its index
}

/** Each source file (tests and test helpers aside) with the top folders it imports from. */
function arrows(): Map<string, Set<string>> {
  const found = new Map<string, Set<string>>();
  const files = readdirSync(SRC, { recursive: true, encoding: 'utf8' }).filter(
    (f) => /\.(ts|tsx)$/.test(f) && !/\.test\.tsx?$/.test(f) && !/^test[\\/]/.test(f),
  );
  for (const file of files) {
    const path = join(SRC, file);
    const targets = new Set<string>();
    for (const m of readFileSync(path, 'utf8').matchAll(SPECIFIER)) {
      const spec = m[1]!;
      if (!spec.startsWith('.')) continue; // a package
      const target = topOf(normalize(join(dirname(path), spec)));
      if (target !== topOf(path)) targets.add(target);
    }
    found.set(file, targets);
  }
  return found;
}

const byFile = arrows();

describe('folder arrows', () => {
  it('every folder has its place in the table', () => {
    expect(byFile.size).toBeGreaterThan(50);
    const folders = new Set([...byFile.keys()].map((f) => topOf(join(SRC, f))));
    expect([...folders].filter((f) => !(f in MAY_IMPORT))).toEqual([]);
  });

  it.each(Object.entries(MAY_IMPORT))('%s imports only from %j', (folder, allowed) => {
    const wrong: string[] = [];
    for (const [file, targets] of byFile) {
      if (topOf(join(SRC, file)) !== folder) continue;
      for (const target of targets) if (!allowed.includes(target)) wrong.push(`${file} -> ${target}`);
    }
    expect(wrong).toEqual([]);
  });
});
