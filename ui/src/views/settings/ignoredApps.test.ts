import { describe, expect, it } from 'vitest';
import type { IgnoredAppEntry } from '../../core/commands';
import { filterApps, ignoredAppFromInstalled, ignoredAppFromPath, watcherIgnoreTexts, withIgnoredApp } from './ignoredApps';

describe('ignoredAppFromPath', () => {
  it.each([
    ['C:\\X\\Foo.EXE', 'Foo', 'foo'],
    ['/Applications/Bar.app', 'Bar.app', 'bar.app'],
    ['/usr/bin/baz', 'baz', 'baz'],
    // Desktop entries are named by the desktop-file id the core reports for the frontmost window.
    ['/usr/share/applications/org.keepassxc.KeePassXC.desktop', 'org.keepassxc.KeePassXC', 'org.keepassxc.keepassxc'],
    ['/home/u/.local/share/applications/kde/okular.desktop', 'kde-okular', 'kde-okular'],
    ['/tmp/thing.desktop', 'thing', 'thing'],
  ])('%s gives %s / %s', (path, name, id) => {
    expect(ignoredAppFromPath(path)).toEqual({ name, id, path, skipHistory: true, skipInlineIcon: true, iconBase64: null });
  });
});

describe('the rules of the picker', () => {
  const keepass = { name: 'KeePassXC', id: 'org.keepassxc.KeePassXC', path: '/usr/share/applications/org.keepassxc.KeePassXC.desktop' };

  it('keeps the core name, id and path of an installed app, both flags on', () => {
    expect(ignoredAppFromInstalled(keepass)).toEqual({ ...keepass, skipHistory: true, skipInlineIcon: true, iconBase64: null });
  });

  it('replaces a rule of the same id and sorts by name; browsing also replaces one of the same path', () => {
    const old: IgnoredAppEntry = { ...ignoredAppFromInstalled(keepass), skipHistory: false, skipInlineIcon: false };
    const zed = ignoredAppFromPath('/usr/bin/zed');
    const added = withIgnoredApp([zed, old], ignoredAppFromInstalled(keepass));
    expect(added.map((r) => [r.name, r.skipHistory, r.skipInlineIcon])).toEqual([
      ['KeePassXC', true, true],
      ['zed', true, true],
    ]);
    const samePath = { ...ignoredAppFromPath('/USR/BIN/ZED'), id: 'other' };
    expect(withIgnoredApp(added, samePath, false)).toHaveLength(3);
    expect(withIgnoredApp(added, samePath, true).map((r) => r.id)).toEqual(['org.keepassxc.KeePassXC', 'other']);
  });

  it('filters by a case-insensitive part of the name', () => {
    const apps = [
      { name: 'Safari', id: 'safari', path: null },
      { name: 'Firefox', id: 'firefox', path: null },
    ];
    expect(filterApps(apps, 'SAF').map((a) => a.name)).toEqual(['Safari']);
    expect(filterApps(apps, '')).toHaveLength(2);
  });
});

describe('watcherIgnoreTexts', () => {
  it('sends the lower-cased name, id and program file of rules that skip the inline icon', () => {
    const rules: IgnoredAppEntry[] = [
      { name: '1Password', id: '1password', path: null, skipHistory: true, skipInlineIcon: true, iconBase64: null },
      { ...ignoredAppFromInstalled({ name: 'KeePassXC', id: 'org.keepassxc.KeePassXC', path: '/usr/share/applications/org.keepassxc.KeePassXC.desktop' }) },
      ignoredAppFromPath('/opt/Vault/VaultApp'),
      { ...ignoredAppFromPath('/usr/bin/skipped'), skipInlineIcon: false },
    ];
    expect(watcherIgnoreTexts(rules)).toEqual(['1password', 'keepassxc', 'org.keepassxc.keepassxc', 'vaultapp']);
  });
});
