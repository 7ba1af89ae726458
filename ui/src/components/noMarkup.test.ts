import { readdirSync, readFileSync } from 'node:fs';
import { expect, it } from 'vitest';

// Outside text and translations reach the page only as text: no code path renders markup.
it('no source file renders a string as HTML', () => {
  const root = `${process.cwd()}/src`;
  const files = readdirSync(root, { recursive: true, encoding: 'utf8' }).filter(
    (f) => /\.(ts|tsx)$/.test(f) && !/\.test\.tsx?$/.test(f),
  );
  expect(files.length).toBeGreaterThan(10);
  const offenders = files.filter((f) =>
    /dangerouslySetInnerHTML|\.innerHTML\b|\.outerHTML\s*=|insertAdjacentHTML|document\.write|createContextualFragment/.test(
      readFileSync(`${root}/${f}`, 'utf8'),
    ),
  );
  expect(offenders).toEqual([]);
});
