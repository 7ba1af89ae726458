import { expect, it } from 'vitest';
import { APP_VERSION } from './version';

it('carries the build version (a placeholder outside a build)', () => {
  expect(APP_VERSION).toBe(process.env.PARVELIN_VERSION?.trim() || '0.0.0-dev');
});
