import { callCommand } from '../../lib/ipc';

/** Asks the running capture to finish with what it has, or to throw it away. Not awaited. */
export function scrollControl(action: 'finish' | 'cancel'): void {
  callCommand('scroll_control', { action }).catch(() => undefined);
}
