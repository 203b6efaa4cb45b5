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

/** The kinds of dialog that remember where the user went. */
export type DialogKind = 'open' | 'save';

// The folder last chosen in each kind of dialog, for this run of the program.
const lastFolders: Partial<Record<DialogKind, string>> = {};

// The shell runs on Linux, where "/" separates a path's parts (and "\\" may be part of a name).

/** The folder part of a path ("" for a bare name). */
export function folderOf(path: string): string {
  const cut = path.lastIndexOf('/');
  if (cut < 0) return '';
  return cut === 0 ? '/' : path.slice(0, cut);
}

/** The name joined to a folder. */
export function joinPath(folder: string, name: string): string {
  if (folder === '') return name;
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

/**
 * Where a dialog of this kind starts: the folder of the last choice made in one this run, else
 * `fallback` (the Tamberlyn pictures folder). Never left to the dialog, which would show the
 * program's working folder.
 */
export function startFolder(kind: DialogKind, fallback: string): string {
  return lastFolders[kind] ?? fallback;
}

/** Remembers the folder of a path chosen in a dialog of this kind. */
export function rememberChoice(kind: DialogKind, path: string): void {
  const folder = folderOf(path);
  if (folder !== '') lastFolders[kind] = folder;
}

/** Forgets the remembered folders (tests). */
export function forgetChoices(): void {
  delete lastFolders.open;
  delete lastFolders.save;
}
