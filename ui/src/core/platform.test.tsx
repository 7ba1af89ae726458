import { render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { platformDisplayName, requestPlatform, usePlatformInfo } from './platform';
import { deferred, installFakeCore, removeFakeCore } from '../test/fakeCore';

afterEach(() => removeFakeCore());

function Probe() {
  const info = usePlatformInfo();
  return (
    <p data-testid="probe">
      {`${platformDisplayName(info.os)} mac=${info.isMacOS} win=${info.isWindows} linux=${info.isLinux}`}
    </p>
  );
}

describe('platformDisplayName', () => {
  it.each([
    ['macos', 'macOS'],
    ['windows', 'Windows'],
    ['linux', 'Linux'],
    ['Linux', 'Unknown'],
    ['freebsd', 'Unknown'],
    [null, 'Unknown'],
  ])('%s -> %s', (os, name) => expect(platformDisplayName(os)).toBe(name));
});

describe('usePlatformInfo', () => {
  it('reports the core answer, with flags false until it arrives', async () => {
    const gate = deferred();
    const core = installFakeCore(async () => {
      await gate.promise;
      return 'linux';
    });
    render(<Probe />);
    expect(screen.getByTestId('probe')).toHaveTextContent('Unknown mac=false win=false linux=false');
    gate.resolve();
    await waitFor(() => expect(screen.getByTestId('probe')).toHaveTextContent('Linux mac=false win=false linux=true'));
    expect(core.invoke).toHaveBeenCalledWith('get_platform', {});
  });

  it('stays Unknown with all flags false when get_platform is rejected', async () => {
    const core = installFakeCore(async () => Promise.reject('boom'));
    render(<Probe />);
    await waitFor(() => expect(core.invoke).toHaveBeenCalledTimes(1));
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.getByTestId('probe')).toHaveTextContent('Unknown mac=false win=false linux=false');
  });

  it('asks once per user, with no cache between users', async () => {
    const core = installFakeCore(async () => 'macos');
    render(
      <>
        <Probe />
        <Probe />
      </>,
    );
    await waitFor(() => expect(screen.getAllByTestId('probe')[1]).toHaveTextContent('macOS mac=true'));
    expect(core.invoke.mock.calls.filter(([c]) => c === 'get_platform')).toHaveLength(2);
  });

  it('drops an answer that arrives after the view has gone', async () => {
    const gate = deferred();
    installFakeCore(async () => {
      await gate.promise;
      return 'macos';
    });
    const onAnswer = vi.fn();
    const cancel = requestPlatform(onAnswer);
    cancel(); // the view unmounted
    gate.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(onAnswer).not.toHaveBeenCalled();
  });

  it('hands null for a rejected call or an answer that is not text', async () => {
    installFakeCore(async () => Promise.reject('boom'));
    const rejected = vi.fn();
    requestPlatform(rejected);
    await vi.waitFor(() => expect(rejected).toHaveBeenCalledExactlyOnceWith(null));
    installFakeCore(async () => 42);
    const odd = vi.fn();
    requestPlatform(odd);
    await vi.waitFor(() => expect(odd).toHaveBeenCalledExactlyOnceWith(null));
  });

  it('sends nothing without the core', () => {
    render(<Probe />);
    expect(screen.getByTestId('probe')).toHaveTextContent('Unknown mac=false');
  });
});
