// Opening picture files chosen, dropped or pasted in the main view.
import { openBytes, openDrop, openImage } from '../lib/commands';
import { openDialog, rememberChoice, startFolder } from '../lib/dialog';
import { errorText } from '../lib/ipc';
import type { CaptureReady, EditorPicture } from '../lib/types';
import { withBusy } from '../features/busy/busy';
import { firstPicture, PICTURE_EXTENSIONS } from './pictures';

export const NOT_A_PICTURE = "That isn't a picture Tamberlyn can open.";
export const OPENING = 'Opening…';

export interface OpenDeps {
  inShell: boolean;
  toast: (msg: string) => void;
  setBusy: (text: string) => void;
  showResult: (ready: CaptureReady, afterCapture: boolean) => void;
  openInEditor: (pic: EditorPicture) => void;
  /** Loads a picture address to learn its size. */
  pictureSize: (url: string) => Promise<{ w: number; h: number }>;
  objectUrl: (file: File) => string;
}

export async function openPictureFiles(files: readonly File[], deps: OpenDeps): Promise<void> {
  const file = firstPicture(files);
  if (!file) {
    deps.toast(NOT_A_PICTURE);
    return;
  }
  if (deps.inShell) {
    try {
      const ready = await withBusy(deps.setBusy, OPENING, async () => openBytes(await file.arrayBuffer()));
      deps.showResult(ready, false);
    } catch (err) {
      deps.toast(errorText(err));
    }
    return;
  }
  const url = deps.objectUrl(file);
  try {
    const { w, h } = await deps.pictureSize(url);
    deps.openInEditor({ url, w, h, source: 'file' });
  } catch (err) {
    deps.toast(errorText(err));
  }
}

/**
 * A drop on the home page as the shell hands it over ("picture-dropped"): this WebKitGTK gives
 * the page no files for a drop, so the shell reads the drop itself. Local files come with their
 * paths; picture data or a web address stays in the shell under `drop.id`.
 */
export interface DroppedPictures {
  files: { path: string; name: string; type: string }[];
  drop: { id: number; type: string | null; url: string | null } | null;
}

export type DropDeps = Pick<OpenDeps, 'toast' | 'setBusy' | 'showResult'>;

/** Opens what the shell took from a drop: the first picture file, else the kept picture. */
export async function openDroppedPictures(dropped: DroppedPictures, deps: DropDeps): Promise<void> {
  let open: (() => Promise<CaptureReady>) | null = null;
  const file = firstPicture(dropped.files ?? []);
  if (file) open = () => openImage(file.path);
  else if ((dropped.files ?? []).length === 0 && dropped.drop) {
    const id = dropped.drop.id;
    open = () => openDrop(id);
  }
  if (!open) {
    deps.toast(NOT_A_PICTURE);
    return;
  }
  try {
    const ready = await withBusy(deps.setBusy, OPENING, open);
    deps.showResult(ready, false);
  } catch (err) {
    deps.toast(errorText(err));
  }
}

/** Loads a picture in the page and answers its natural size. */
export function loadPictureSize(url: string): Promise<{ w: number; h: number }> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve({ w: img.naturalWidth, h: img.naturalHeight });
    img.onerror = () => reject(NOT_A_PICTURE);
    img.src = url;
  });
}

/**
 * The open dialog's filter: the picture endings the decoder reads. TGA is left out: the
 * decoder refuses it, so offering it would only lead to an error.
 */
export const DIALOG_EXTENSIONS: string[] = PICTURE_EXTENSIONS.filter((ext) => ext !== 'tga');

export interface DialogDeps {
  inShell: boolean;
  /** Where the dialog starts unless a picture was opened from elsewhere this run: the save folder. */
  folder: string;
  toast: (msg: string) => void;
  setBusy: (text: string) => void;
  showResult: (ready: CaptureReady, afterCapture: boolean) => void;
  /** Clicks the hidden single-picture input (outside the shell). */
  clickInput: () => void;
}

/** The "Open A Picture" tile: the native dialog in the shell, the file input elsewhere. */
export async function openPictureDialog(deps: DialogDeps): Promise<void> {
  if (!deps.inShell) {
    deps.clickInput();
    return;
  }
  let path: string | null;
  try {
    path = await openDialog({
      multiple: false,
      defaultPath: startFolder('open', deps.folder) || undefined,
      filters: [{ name: 'Pictures', extensions: DIALOG_EXTENSIONS }],
    });
  } catch (err) {
    deps.toast(errorText(err));
    return;
  }
  if (typeof path !== 'string' || path === '') return;
  rememberChoice('open', path);
  try {
    const ready = await withBusy(deps.setBusy, OPENING, () => openImage(path));
    deps.showResult(ready, false);
  } catch (err) {
    deps.toast(errorText(err));
  }
}

/** Whether keys pressed in this element belong to it (typing, not a command). */
export function isTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  return el.isContentEditable || el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT';
}

/** The first picture on the clipboard as a file, or null (none there, or no access). */
export async function pastedPicture(clipboard: Pick<Clipboard, 'read'>): Promise<File | null> {
  try {
    for (const item of await clipboard.read()) {
      const type = item.types.find((t) => t.startsWith('image/'));
      if (!type) continue;
      const blob = await item.getType(type);
      return new File([blob], 'pasted.' + (type.slice(6).split('+')[0] || 'png'), { type });
    }
  } catch {
    // Access refused or nothing readable: a paste without a picture does nothing.
  }
  return null;
}
