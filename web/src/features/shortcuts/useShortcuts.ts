import { useEffect, useRef, useState } from 'react';
import type { CaptureKind } from '../../lib/types';
import { hotkeys } from './hotkeyClient';
import { registerShortcuts, type ShortcutKeys, type ShortcutRun } from './keys';

const NONE: ShortcutRun = { note: '', refused: {} };

/**
 * Registers the shortcuts once `enabled` (the platform can capture the screen) and again whenever a
 * new `keys` object is stored. Answers the last run's note ("" or its failure text) and refusals.
 */
export function useShortcutRegistration(
  keys: ShortcutKeys,
  enabled: boolean,
  startCapture: (kind: CaptureKind) => void,
): ShortcutRun {
  const [run, setRun] = useState<ShortcutRun>(NONE);
  const startRef = useRef(startCapture);
  startRef.current = startCapture;
  useEffect(() => {
    if (!enabled) return;
    registerShortcuts(keys, hotkeys, (kind) => startRef.current(kind)).then(
      (r) => {
        if (r !== null) setRun(r);
      },
      (err) => console.error('shortcut registration failed:', err),
    );
  }, [keys, enabled]);
  return run;
}
