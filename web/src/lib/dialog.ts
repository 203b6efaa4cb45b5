// The shell's native file dialogs.
import { callCommand } from './ipc';

export interface DialogFilter {
  name: string;
  /** Extensions without the dot, e.g. "png". */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The chosen path (a list of paths with `multiple`), or null when the user cancels. */
export function openDialog(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function openDialog(options?: OpenDialogOptions): Promise<string | null>;
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return callCommand('plugin:dialog|open', { options });
}

/** The chosen path, or null when the user cancels. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return callCommand('plugin:dialog|save', { options });
}
