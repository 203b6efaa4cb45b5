// The client of the shell's system-wide hotkey service. Part of the main bundle: a lazily loaded
// chunk that imports the entry made WebKit evaluate the entry a second time (a second app root).
// It keeps one subscription to the "global-shortcut" event and hands each
// key event to the handler of the accelerator it was registered under.
import { callCommand } from '../../lib/ipc';
import { listenEvent } from '../../lib/events';
import type { HotkeyService } from './keys';

interface ShortcutEvent {
  shortcut: string;
  state: string;
}

const handlers = new Map<string, (state: string) => void>();
let listening: Promise<unknown> | null = null;

function listen(): Promise<unknown> {
  listening ??= listenEvent<ShortcutEvent>('global-shortcut', (e) => {
    const h = handlers.get(e.payload?.shortcut);
    if (h) h(e.payload.state);
  }).catch((err) => {
    listening = null;
    throw err;
  });
  return listening;
}

export const hotkeys: HotkeyService = {
  async unregisterAll() {
    handlers.clear();
    await callCommand('plugin:global-shortcut|unregister_all');
  },
  async register(accel, handler) {
    await listen();
    await callCommand('plugin:global-shortcut|register', { shortcuts: [accel] });
    handlers.set(accel, handler);
  },
};
