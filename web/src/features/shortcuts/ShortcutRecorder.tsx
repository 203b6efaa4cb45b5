import { useState, type KeyboardEvent } from 'react';
import { displayAccelerator, recordKey } from './keys';

/**
 * A read-only field that records a system-wide shortcut.
 * - `value`: the accelerator text as stored ("CommandOrControl+Shift+2"; "" for none).
 * - `onChange(next)`: called with the new accelerator text ("" when cleared); store it at once.
 * Focus it to record; Escape or a click elsewhere keeps the value, Backspace/Delete clears it.
 */
export function ShortcutRecorder({ value, onChange }: { value: string; onChange: (next: string) => void }) {
  const [recording, setRecording] = useState(false);
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (!recording) return;
    e.preventDefault();
    const step = recordKey(e);
    if (step.do === 'ignore') return;
    if (step.do === 'clear') onChange('');
    else if (step.do === 'set') onChange(step.accel);
    setRecording(false);
    e.currentTarget.blur();
  };
  return (
    <input
      className={'shortcut-recorder' + (recording ? ' recording' : '')}
      readOnly
      value={recording ? 'Press the keys…' : value === '' ? 'None' : displayAccelerator(value)}
      onFocus={() => setRecording(true)}
      onBlur={() => setRecording(false)}
      onKeyDown={onKeyDown}
      aria-label="Shortcut"
    />
  );
}
