import { afterEach, describe, expect, it, vi } from 'vitest';
import { openExternalUrl, quitApp } from './app';
import { installFakeCore, removeFakeCore } from '../test/fakeCore';

afterEach(() => {
  removeFakeCore();
  vi.restoreAllMocks();
});

describe('openExternalUrl', () => {
  it('asks the core to open the address', async () => {
    const core = installFakeCore();
    await openExternalUrl('https://example.org/help');
    expect(core.invoke).toHaveBeenCalledExactlyOnceWith('open_url', { url: 'https://example.org/help' });
  });

  it('on a refusal logs one line and opens no window of its own', async () => {
    const core = installFakeCore(async () => Promise.reject('only http and https addresses can be opened'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    await expect(openExternalUrl('mailto:x')).resolves.toBeUndefined();
    expect(core.invoke).toHaveBeenCalledExactlyOnceWith('open_url', { url: 'mailto:x' });
    expect(error).toHaveBeenCalledTimes(1);
    expect(error.mock.calls[0]).toHaveLength(1);
    expect(String(error.mock.calls[0]?.[0])).toMatch(/^open_url failed:/);
    expect(log).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
    expect(open).not.toHaveBeenCalled();
  });

  it('without the core never rejects and opens no window', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    await expect(openExternalUrl('https://example.org')).resolves.toBeUndefined();
    expect(open).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledTimes(1);
  });
});

describe('quitApp', () => {
  it('calls quit_app', async () => {
    const core = installFakeCore();
    await quitApp();
    expect(core.invoke).toHaveBeenCalledExactlyOnceWith('quit_app', {});
  });

  it('logs a rejection and never rejects', async () => {
    installFakeCore(async () => Promise.reject('no'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(quitApp()).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledExactlyOnceWith('quit_app failed: no');
  });

  it('does nothing without the core', async () => {
    await expect(quitApp()).resolves.toBeUndefined();
  });
});
