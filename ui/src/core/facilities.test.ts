import { afterEach, expect, it } from 'vitest';
import { checkForUpdate, openDialog, relaunchApp } from './facilities';
import { installFakeCore, removeFakeCore } from '../test/fakeCore';

afterEach(() => removeFakeCore());

it('relaunchApp calls plugin:process|restart', async () => {
  const core = installFakeCore();
  await relaunchApp();
  expect(core.invoke).toHaveBeenCalledExactlyOnceWith('plugin:process|restart', {});
});

it('checkForUpdate resolves to null when there is no newer release', async () => {
  const core = installFakeCore(async () => null);
  await expect(checkForUpdate()).resolves.toBeNull();
  expect(core.invoke).toHaveBeenCalledExactlyOnceWith('plugin:updater|check', {});
});

it('checkForUpdate returns an Update whose downloadAndInstall uses its handle', async () => {
  const core = installFakeCore(async (command) =>
    command === 'plugin:updater|check' ? { rid: 7, currentVersion: '0.9.18', version: '0.9.19', body: 'notes' } : null,
  );
  const update = await checkForUpdate({ headers: { 'X-Test': '1' } });
  expect(update).toMatchObject({ available: true, rid: 7, currentVersion: '0.9.18', version: '0.9.19', body: 'notes', date: null });
  expect(core.invoke).toHaveBeenCalledWith('plugin:updater|check', { headers: [['X-Test', '1']] });
  await update?.downloadAndInstall();
  expect(core.invoke).toHaveBeenLastCalledWith('plugin:updater|download_and_install', { rid: 7 });
});

it('openDialog calls plugin:dialog|open with the options', async () => {
  const core = installFakeCore(async () => '/usr/share/applications/x.desktop');
  const options = { multiple: false, directory: false, filters: [{ name: 'Applications', extensions: ['exe'] }] };
  await expect(openDialog(options)).resolves.toBe('/usr/share/applications/x.desktop');
  expect(core.invoke).toHaveBeenCalledExactlyOnceWith('plugin:dialog|open', { options });
});

it('a failing facility rejects with the error string', async () => {
  installFakeCore(async () => Promise.reject('plugin:process|restart not allowed by ACL'));
  await expect(relaunchApp()).rejects.toBe('plugin:process|restart not allowed by ACL');
});
