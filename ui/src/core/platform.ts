import { useEffect, useState } from 'react';
import { hasCore, invokeCommand } from './bridge';

/** The platform as the core names it (`get_platform`), null until known or when unknown. */
export interface PlatformInfo {
  os: string | null;
  isMacOS: boolean;
  isWindows: boolean;
  isLinux: boolean;
}

export function platformInfo(os: string | null): PlatformInfo {
  return { os, isMacOS: os === 'macos', isWindows: os === 'windows', isLinux: os === 'linux' };
}

export function platformDisplayName(os: string | null): string {
  switch (os) {
    case 'macos':
      return 'macOS';
    case 'windows':
      return 'Windows';
    case 'linux':
      return 'Linux';
    default:
      return 'Unknown';
  }
}

/**
 * Asks the core for the platform and hands `onAnswer` the text (null when the call fails or the
 * answer is not text). Returns a cancel function: an answer after it is dropped.
 */
export function requestPlatform(onAnswer: (os: string | null) => void): () => void {
  let live = true;
  invokeCommand('get_platform').then(
    (answer) => {
      if (live) onAnswer(typeof answer === 'string' ? answer : null);
    },
    () => {
      if (live) onAnswer(null);
    },
  );
  return () => {
    live = false;
  };
}

/**
 * Asks the core for the platform once per mounted user (no cache). Until the answer,
 * and when the call fails or there is no core, `os` is null and every flag is false.
 */
export function usePlatformInfo(): PlatformInfo {
  const [os, setOs] = useState<string | null>(null);
  useEffect(() => {
    if (!hasCore()) return;
    return requestPlatform(setOs);
  }, []);
  return platformInfo(os);
}
