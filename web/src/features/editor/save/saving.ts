// Everything that leaves the editor: the library autosave and final save, copying, and saving
// files. Commands and canvas work come in as dependencies so the sequences can be tested.
import { joinPath, rememberChoice, startFolder } from '../../../lib/dialog';
import type { EditorPicture } from '../../../lib/types';
import type { BasePicture, PictureCanvas } from '../model/base';
import type { Mark } from '../model/marks';
import { projectText } from '../model/project';
import type { EditorHistory, EditorSnapshot } from '../history/history';
import { defaultFileName } from '../../../lib/fileName';
import { exportFormat, type ExportOpts, type SaveRequest } from './formats';

type Bytes = Uint8Array;

/** What the library item is known to hold, for one loaded picture. */
export interface SaveTracker {
  loaded: BasePicture;
  /** The base the item holds after the last successful project save. */
  saved: BasePicture;
  first: EditorSnapshot;
  dirty: boolean;
  /** The snapshot the last successful final save stored, flattened picture included. */
  finished?: EditorSnapshot;
}

export function newTracker(first: EditorSnapshot): SaveTracker {
  return { loaded: first.base, saved: first.base, first, dirty: false };
}

/**
 * What an editor leaves of a picture it lets go of, to take it up again where it stood: the
 * history, the tracker (a save still running goes on updating it) and the next mark id.
 */
export interface EditorResume {
  url: string;
  history: EditorHistory;
  tracker: SaveTracker;
  nextId: number;
}

export type ProjectBase = 'keep' | 'original' | 'new';

export interface LibraryWriter {
  saveProject(id: string, project: string, base: ProjectBase, png?: Bytes): Promise<unknown>;
  saveEdited(id: string, png: Bytes): Promise<unknown>;
}

export interface CanvasWork {
  encodePng(canvas: PictureCanvas): Promise<Bytes>;
  flatten(base: BasePicture, shapes: readonly Mark[]): PictureCanvas;
}

/** How a failure reads after a notice's prefix: back-end texts as they come, our own after "Error: ". */
export function failureText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return `Error: ${err.message}`;
  return `Error: ${String(err)}`;
}

// One chain of saves per library item: a save starts only when the one before it has ended, so
// an older autosave can never land after a newer final save, and the tracker's idea of the
// stored base is always the outcome of the previous save.
const chains = new Map<string, Promise<unknown>>();

function serialised<T>(key: string, job: () => Promise<T>): Promise<T> {
  const before = chains.get(key) ?? Promise.resolve();
  const run = before.then(job, job);
  const tail = run.catch(() => undefined);
  chains.set(key, tail);
  void tail.then(() => {
    if (chains.get(key) === tail) chains.delete(key);
  });
  return run;
}

/**
 * Writes the snapshot's marks (and a replaced base) into the picture's library item; a final
 * save also stores the flattened picture when there is anything to show on it. The tracker
 * takes the new base as stored only once the back end has accepted it.
 */
export function saveToLibrary(
  pic: EditorPicture,
  s: EditorSnapshot,
  final: boolean,
  tracker: SaveTracker,
  lib: LibraryWriter,
  work: CanvasWork,
): Promise<void> {
  const id = pic.lib;
  if (id === undefined) return Promise.resolve();
  return serialised(id, async () => {
    let base: ProjectBase = 'keep';
    let body: Bytes | undefined;
    if (s.base !== tracker.saved) {
      if (s.base === tracker.loaded && pic.editedBase !== true) base = 'original';
      else {
        base = 'new';
        body = await work.encodePng(s.base.canvas);
      }
    }
    const project = projectText(s.base.canvas.width, s.base.canvas.height, s.shapes);
    await lib.saveProject(id, project, base, body);
    tracker.saved = s.base;
    if (final && (s.shapes.length > 0 || s.base !== tracker.loaded || pic.editedBase === true)) {
      const png = await work.encodePng(work.flatten(s.base, s.shapes));
      await lib.saveEdited(id, png);
    }
    if (final) tracker.finished = s;
  });
}

export const AUTOSAVE_MS = 1200;

/** The back end's answer for an item whose folder is gone (deleted for good, or never stored). */
export const ITEM_GONE = 'that picture is no longer in the library';
export const ITEM_GONE_NOTICE =
  'This picture is no longer in the library, so changes to it are not kept there. It is still open: use Save to keep it as a file.';

export interface SaverDeps {
  lib: LibraryWriter;
  work: CanvasWork;
  toast: (msg: string) => void;
}

/**
 * The library side of one editor: a tracker per loaded picture, the autosave 1.2 s after the
 * last change, and the final save when the editor lets go of the picture.
 */
export class LibrarySaver {
  private pic: EditorPicture | null = null;
  private tracker: SaveTracker | null = null;
  private latest: EditorSnapshot | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** Items found gone: told once, and from then on saved into no more, like a picture outside the library. */
  private gone = new Set<string>();

  constructor(private deps: SaverDeps) {}

  /** A picture has loaded with its first snapshot. */
  loaded(pic: EditorPicture, first: EditorSnapshot): void {
    this.pic = pic;
    this.tracker = newTracker(first);
    this.latest = first;
  }

  /** A picture let go of earlier is taken up again at its current snapshot, with its tracker. */
  resumed(pic: EditorPicture, tracker: SaveTracker, current: EditorSnapshot): void {
    this.pic = pic;
    this.tracker = tracker;
    this.latest = current;
  }

  /** The tracker of the picture being edited, or null. */
  get tracking(): SaveTracker | null {
    return this.tracker;
  }

  /** The current snapshot changed (push, undo or redo). */
  changed(s: EditorSnapshot): void {
    const { pic, tracker } = this;
    if (!pic || !tracker) return;
    this.latest = s;
    if (s !== tracker.first) tracker.dirty = true;
    this.cancelTimer();
    const id = pic.lib;
    if (id === undefined || !tracker.dirty || this.gone.has(id)) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.gone.has(id)) return;
      saveToLibrary(pic, s, false, tracker, this.deps.lib, this.deps.work).catch((err) => {
        if (err !== ITEM_GONE) this.deps.toast(`Autosave failed: ${failureText(err)}`);
        else if (!this.gone.has(id)) {
          this.gone.add(id);
          this.deps.toast(ITEM_GONE_NOTICE);
        }
      });
    }, AUTOSAVE_MS);
  }

  /**
   * The editor lets go of the picture (another picture, closing, unloading): the pending
   * autosave gives way to the final save, which is not awaited. A failure is told, since the
   * edits may now be lost.
   */
  release(): Promise<void> {
    this.cancelTimer();
    const { pic, tracker, latest } = this;
    this.pic = null;
    this.tracker = null;
    this.latest = null;
    if (!pic || !tracker || !latest || pic.lib === undefined || !tracker.dirty || this.gone.has(pic.lib))
      return Promise.resolve();
    // Let go of again without a change: the library holds it already.
    if (latest === tracker.finished) return Promise.resolve();
    return saveToLibrary(pic, latest, true, tracker, this.deps.lib, this.deps.work).catch((err) =>
      this.deps.toast(`Could not save the edits to the library: ${failureText(err)}`),
    );
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

export interface FileSaveDeps {
  /** PNG bytes of the flattened current snapshot; throws "nothing to save" without one. */
  flattenForOutput(): Promise<Bytes>;
  saveDialog(defaultPath: string, filter: { name: string; extensions: string[] }): Promise<string | null>;
  picturesDir(): Promise<string>;
  exportBytes(
    bytes: Bytes,
    opts: ExportOpts,
    dest: { folder: string; stem: string } | { path: string },
  ): Promise<string>;
  copyBytes(bytes: Bytes): Promise<unknown>;
  toast(msg: string, path?: string): void;
  setBusy(text: string): void;
  folder: string;
  now?: () => Date;
}

/** Saves the flattened picture as a file, into the save folder or where the user says. */
export async function editorSave(req: SaveRequest, deps: FileSaveDeps): Promise<void> {
  deps.setBusy('Saving…');
  try {
    const entry = exportFormat(req.opts.format);
    const bytes = await deps.flattenForOutput();
    const stem = defaultFileName(deps.now ? deps.now() : new Date());
    let saved: string;
    if (req.where === 'dialog') {
      // The dialog opens where the last "Save as…" went, else in the save folder.
      const start = startFolder('save', deps.folder !== '' ? deps.folder : await deps.picturesDir());
      const path = await deps.saveDialog(joinPath(start, `${stem}.${entry.ext}`), {
        name: entry.label,
        extensions: [entry.ext],
      });
      if (path === null || path === undefined) return;
      rememberChoice('save', path);
      saved = await deps.exportBytes(bytes, req.opts, { path });
    } else {
      const folder = deps.folder !== '' ? deps.folder : await deps.picturesDir();
      saved = await deps.exportBytes(bytes, req.opts, { folder, stem });
    }
    deps.toast(`Saved ${saved}`, saved);
  } catch (err) {
    deps.toast(`Could not save: ${failureText(err)}`);
  } finally {
    deps.setBusy('');
  }
}

/** The quick save's request: the last choice of the Save dialog, into the save folder. */
export function quickSaveRequest(settings: { autoFormat: string; quality: number; pdfPage: string }): SaveRequest {
  return {
    opts: {
      format: settings.autoFormat,
      quality: settings.quality,
      pdfPage: settings.pdfPage,
      pdfLossless: false,
      background: [255, 255, 255],
    },
    where: 'folder',
  };
}

export async function editorCopy(
  deps: Pick<FileSaveDeps, 'flattenForOutput' | 'copyBytes' | 'toast' | 'setBusy'>,
): Promise<void> {
  deps.setBusy('Copying…');
  try {
    await deps.copyBytes(await deps.flattenForOutput());
    deps.toast('Copied to the clipboard');
  } catch (err) {
    deps.toast(`Could not copy: ${failureText(err)}`);
  } finally {
    deps.setBusy('');
  }
}

/** The canvas's PNG bytes; a canvas too large for the encoder fails with a clear message. */
export async function encodeCanvasPng(canvas: PictureCanvas): Promise<Bytes> {
  let blob: Blob | null;
  if ('convertToBlob' in canvas) {
    blob = await canvas.convertToBlob({ type: 'image/png' }).catch(() => null);
  } else {
    blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  }
  if (!blob || blob.size === 0) throw new Error('The picture is too large to encode');
  return new Uint8Array(await blob.arrayBuffer());
}
