/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// Pinned output names: the core's asset table (CMakeLists.txt, PARVELIN_ASSETS) and the page
// refer to exactly these files, so they must not follow the content.
const ENTRY_FILE = 'assets/index-BhvkobXz.js';
const CSS_FILE = 'assets/index-B8iOblmZ.css';
// One fixed file per lazily imported facility binding, keyed by the module's path.
const LAZY_CHUNKS: Record<string, string> = {
  '/src/core/process.ts': 'assets/index-BAGVOduB.js',
  '/src/core/updater.ts': 'assets/index-OyEYaQxw.js',
  '/src/core/dialog.ts': 'assets/index-B3a6lOWn.js',
};

function lazyChunkFile(facadeModuleId: string | null): string | undefined {
  if (!facadeModuleId) return undefined;
  const id = facadeModuleId.replaceAll('\\', '/');
  for (const [suffix, file] of Object.entries(LAZY_CHUNKS)) if (id.endsWith(suffix)) return file;
  return undefined;
}

/** Fails the build if the set of emitted JS/CSS files differs from the pinned set. */
function pinnedOutputGuard(): Plugin {
  const expected = [ENTRY_FILE, CSS_FILE, ...Object.values(LAZY_CHUNKS)].sort();
  return {
    name: 'pinned-output-guard',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const actual = Object.keys(bundle).filter((f) => /\.(m?js|css)$/.test(f)).sort();
      if (JSON.stringify(actual) !== JSON.stringify(expected)) {
        this.error(`unexpected JS/CSS output:\n  expected ${expected.join(', ')}\n  got      ${actual.join(', ')}`);
      }
    },
  };
}

// The interface's font files keep their package names under this folder, beside the licences.
const FONT_DIR = 'assets/fonts';
const FONT_PACKAGES = ['ibm-plex-sans', 'ibm-plex-mono'];

/** Ships each font package's licence (SIL OFL) beside its files. */
function fontLicences(): Plugin {
  return {
    name: 'font-licences',
    apply: 'build',
    generateBundle() {
      for (const pkg of FONT_PACKAGES) {
        const source = readFileSync(fileURLToPath(new URL(`./node_modules/@fontsource/${pkg}/LICENSE`, import.meta.url)));
        this.emitFile({ type: 'asset', fileName: `${FONT_DIR}/${pkg}-LICENSE.txt`, source });
      }
    },
  };
}

const SEMVER = /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$/;

/** The program's version (one source: CMake's project(VERSION), handed over in PARVELIN_VERSION). */
function appVersion(command: 'build' | 'serve'): string {
  const version = process.env.PARVELIN_VERSION?.trim() ?? '';
  if (command === 'build') {
    if (!version) {
      throw new Error('PARVELIN_VERSION is not set: build the interface as `PARVELIN_VERSION=<x.y.z> npm run build` (CMake passes its project version).');
    }
    if (!SEMVER.test(version)) throw new Error(`PARVELIN_VERSION "${version}" is not a semantic version (x.y.z).`);
    return version;
  }
  // Tests and the dev server run without a release version.
  return version || '0.0.0-dev';
}

/** The build's short commit identifier (PARVELIN_COMMIT, else git's, else "unknown"). */
function appCommit(): string {
  const given = process.env.PARVELIN_COMMIT?.trim();
  if (given) return given;
  try {
    return execFileSync('git', ['rev-parse', '--short', 'HEAD'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim() || 'unknown';
  } catch {
    return 'unknown';
  }
}

export default defineConfig(({ command }) => ({
  plugins: [react(), pinnedOutputGuard(), fontLicences()],
  define: { __APP_VERSION__: JSON.stringify(appVersion(command)), __APP_COMMIT__: JSON.stringify(appCommit()) },
  build: {
    outDir: 'dist/_build',
    emptyOutDir: true,
    cssCodeSplit: false, // one CSS file, even if a lazy module imports CSS
    assetsInlineLimit: 0, // no data: URLs (CSP img-src 'self'), no inline anything
    sourcemap: false,
    rolldownOptions: {
      // The bridge belongs to the main bundle, which exports the command call to the three lazy
      // chunks. Marking it as having side effects makes the entry's bare import of it
      // (src/main.tsx) hold it there; otherwise code shared only by the chunks becomes a 4th chunk.
      treeshake: {
        moduleSideEffects: (id: string) => (id.replaceAll('\\', '/').endsWith('/src/core/bridge.ts') ? true : undefined),
      },
      output: {
        entryFileNames: (chunk) => {
          if (chunk.name !== 'index') throw new Error(`unexpected entry chunk ${chunk.name}`);
          return ENTRY_FILE;
        },
        // Do not throw here: Rolldown also asks for names of transient chunks (e.g.
        // "rolldown-runtime") that are later merged into the entry. The guard rejects leftovers.
        chunkFileNames: (chunk) => lazyChunkFile(chunk.facadeModuleId) ?? 'assets/UNEXPECTED-[name]-[hash].js',
        assetFileNames: (asset) => {
          const name = asset.names[0] ?? '';
          if (name.endsWith('.css')) return CSS_FILE;
          if (/^ibm-plex-(sans|mono)-[a-z-]+-\d00-normal\.woff2$/.test(name)) return `${FONT_DIR}/[name][extname]`;
          return 'assets/UNEXPECTED-[name]-[hash][extname]';
        },
      },
    },
  },
  test: {
    // A case's time is CPU time (no real timers): most mount the main window, development React on
    // a simulated DOM, 0.2-1.5 s on an idle core and about twice that for the first case of a file.
    // Sharing the cores with other builds at a load of ten per core passes Vitest's default 5 s
    // without any fault; the limit is only there to end a case that hangs.
    testTimeout: 30_000,
    environment: 'happy-dom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
  },
}));
