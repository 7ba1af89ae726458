import { useEffect, useMemo, useState } from 'react';
import { isSensitive, isSensitiveInSlices } from '../../core/sensitive';
import { isLargeText } from '../../history/LargeText';

/**
 * Whether the input looks like a secret. An input too long for the box is scanned in slices over
 * several tasks and counts as not sensitive until the scan says otherwise (the runner and the core
 * check the whole text again before anything is sent).
 */
export function useInputSensitive(input: string): boolean {
  const long = isLargeText(input);
  const short = useMemo(() => !long && isSensitive(input), [input, long]);
  const [scanned, setScanned] = useState<{ text: string; sensitive: boolean } | null>(null);
  useEffect(() => {
    if (!long) return;
    let stopped = false;
    void isSensitiveInSlices(input, () => stopped).then((sensitive) => {
      if (sensitive !== null) setScanned({ text: input, sensitive });
    });
    return () => {
      stopped = true;
    };
  }, [input, long]);
  return long ? scanned?.text === input && scanned.sensitive : short;
}
