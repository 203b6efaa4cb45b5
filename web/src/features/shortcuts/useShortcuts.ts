import { useEffect, useRef, useState } from 'react';
import type { CaptureKind } from '../../lib/types';
import { hotkeys } from './hotkeyClient';
import { registerShortcuts, type ShortcutKeys } from './keys';

/**
 * Registers the shortcuts once `enabled` (the platform can capture the screen) and again whenever a
 * new `keys` object is stored. Answers the shortcut note: "" or the failure text of the last run.
 */
export function useShortcutRegistration(
  keys: ShortcutKeys,
  enabled: boolean,
  startCapture: (kind: CaptureKind) => void,
): string {
  const [note, setNote] = useState('');
  const startRef = useRef(startCapture);
  startRef.current = startCapture;
  useEffect(() => {
    if (!enabled) return;
    registerShortcuts(keys, hotkeys, (kind) => startRef.current(kind)).then(
      (n) => {
        if (n !== null) setNote(n);
      },
      (err) => console.error('shortcut registration failed:', err),
    );
  }, [keys, enabled]);
  return note;
}
