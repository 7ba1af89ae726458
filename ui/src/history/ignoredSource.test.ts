import { describe, expect, it } from 'vitest';
import type { IgnoredAppEntry } from '../settings/settings';
import { isIgnoredSource } from './ignoredSource';

const entry = (name: string, id: string, path: string | null = null, skipHistory = true): IgnoredAppEntry => ({
  name,
  id,
  path,
  skipHistory,
  skipInlineIcon: false,
  iconBase64: null,
});
const app = { name: 'KeePassXC', id: 'org.keepassxc.KeePassXC', path: '/usr/bin/keepassxc' };

describe('isIgnoredSource', () => {
  it.each([
    ['same name, any case', entry('keepassxc', ''), true],
    ['same id', entry('', 'ORG.KEEPASSXC.KEEPASSXC'), true],
    ['same path', entry('', '', '/USR/BIN/KEEPASSXC'), true],
    ['flags do not matter', entry('KeePassXC', '', null, false), true],
    ['name words all in the path', entry('Keepassxc Password Safe', ''), false],
    ['every long name word in the path', entry('KeePassXC bin', ''), true],
    ['words under 3 characters are dropped', entry('ke pa', ''), false],
    ['other app', entry('Bitwarden', 'bitwarden'), false],
  ])('%s', (_, rule, expected) => {
    expect(isIgnoredSource(app, [rule])).toBe(expected);
  });

  it.each([
    ['C:\\Program Files\\Vault\\vault.exe', true],
    ['/opt/vault/vault.exe', true],
    ['/opt/vault/myvault.exe', false],
  ])('id + ".exe" ends the path %s', (path, expected) => {
    expect(isIgnoredSource({ name: 'x', id: 'y', path }, [entry('', 'Vault')])).toBe(expected);
  });

  it('no application is never ignored', () => {
    expect(isIgnoredSource(null, [entry('KeePassXC', 'keepassxc')])).toBe(false);
  });
});
