// The web view's own window, through the shell's window commands. Each command acts on the
// window whose page calls it.
import { callCommand } from './ipc';
import { platform } from './platform';

export interface AppWindow {
  /** The shell's label of this window ("main", "mini", "overlay-<n>", "bar-<n>"); "" outside the shell. */
  label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  close(): Promise<void>;
  setFocus(): Promise<void>;
  setTitle(title: string): Promise<void>;
  /** Lets the window system move the window with the pointer while the button is held. */
  startDragging(): Promise<void>;
}

function windowCommand(command: string, args: Record<string, unknown> = {}): Promise<void> {
  return callCommand<unknown>('plugin:window|' + command, args).then(() => undefined);
}

const current: AppWindow = {
  label: platform.label,
  show: () => windowCommand('show'),
  hide: () => windowCommand('hide'),
  close: () => windowCommand('close'),
  setFocus: () => windowCommand('set_focus'),
  setTitle: (title) => windowCommand('set_title', { title }),
  startDragging: () => windowCommand('start_dragging'),
};

/** The handle of this web view's window. */
export function currentWindow(): AppWindow {
  return current;
}
