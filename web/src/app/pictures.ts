// Pictures handed to the editor, and the results the main view keeps alive.
import { schemeUrl } from '../lib/scheme';
import type { CaptureReady, EditorPicture, LibOpenReply } from '../lib/types';

/** The back end keeps the results of this many most recently opened pictures. */
export const RECENT_RESULTS = 6;

/** Moves `id` to the front; answers the new list and the ids that fell off its end. */
export function pushRecent(
  list: readonly number[],
  id: number,
  max = RECENT_RESULTS,
): { list: number[]; released: number[] } {
  const next = [id, ...list.filter((x) => x !== id)];
  return { list: next.slice(0, max), released: next.slice(max) };
}

export function pictureFromReady(ready: CaptureReady): EditorPicture {
  const pic: EditorPicture = {
    url: schemeUrl('/result/' + ready.id),
    w: ready.w,
    h: ready.h,
    source: ready.source,
    id: ready.id,
  };
  if (ready.lib !== undefined && ready.lib !== null) pic.lib = ready.lib;
  return pic;
}

export function pictureFromLibOpen(reply: LibOpenReply): EditorPicture {
  const pic = pictureFromReady(reply.ready);
  if (reply.project !== null && reply.project !== undefined) pic.project = reply.project;
  pic.editedBase = reply.edited_base;
  return pic;
}

/** File name endings of the pictures the app opens. */
export const PICTURE_EXTENSIONS = [
  'png',
  'jpg',
  'jpeg',
  'gif',
  'bmp',
  'tif',
  'tiff',
  'webp',
  'ico',
  'tga',
  'ppm',
  'pgm',
  'qoi',
] as const;

export function isPictureFile(file: { name: string; type: string }): boolean {
  if (file.type.startsWith('image/')) return true;
  const name = file.name.toLowerCase();
  return PICTURE_EXTENSIONS.some((ext) => name.endsWith('.' + ext));
}

/** The first picture among the files, or null. */
export function firstPicture<F extends { name: string; type: string }>(files: readonly F[]): F | null {
  return files.find(isPictureFile) ?? null;
}

/**
 * Whether an address given in the page's own address ("?open=") may be opened. Only
 * addresses that can hold a picture are taken; a script address never reaches the editor.
 */
export function isOpenableAddress(address: string, base: string): boolean {
  let url: URL;
  try {
    url = new URL(address, base);
  } catch {
    return false;
  }
  if (url.protocol === 'data:') return /^data:image\//i.test(url.href);
  return url.protocol === 'http:' || url.protocol === 'https:' || url.protocol === 'blob:' || url.protocol === 'file:';
}
