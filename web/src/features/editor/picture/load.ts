// Loading the picture the editor opens: through the shell's pixel pipe when it serves the
// address (no PNG to encode, carry and decode), else as an image. A long picture comes in two
// parts: its top rows first, shown at once, then the rest into the same canvas.
import { pipedPath, pixelPipe, type PicturePixels } from '../../../lib/pixels';
import { context2d, newCanvas, type PictureCanvas } from '../model/base';

export interface PictureLoad {
  done: Promise<PictureCanvas>;
  /** A load whose answer is no longer wanted; `done` then never settles. */
  cancel(): void;
}

export interface LoadOptions {
  /** The picture's height as announced: a picture much taller than `firstRows` comes in two parts. */
  height?: number;
  /** How many rows come first. */
  firstRows?: number;
  /**
   * The canvas with the first rows only (the rest is blank), to be shown until `done`; the rest
   * is asked for once the promise this returns has settled.
   */
  onFirstRows?: (canvas: PictureCanvas) => Promise<void> | void;
}

/**
 * Rows of a picture `w` pixels wide that fill the editor's first view with room to spare: the
 * screen's height, more where the picture is shown smaller to fit the screen's width.
 */
export function firstRowsFor(w: number, screen: { w: number; h: number }): number {
  return Math.ceil(1.25 * screen.h * Math.max(1, w / Math.max(1, screen.w)));
}

/** What the two-part load needs of the pipe and of canvases (tests give their own). */
export interface PipedLoadDeps {
  pipe: (path: string) => Promise<PicturePixels>;
  newCanvas: (w: number, h: number) => PictureCanvas;
  /** The pixels drawn onto the canvas with their top row at `y`. */
  put: (canvas: PictureCanvas, px: PicturePixels, y: number) => void;
  live: () => boolean;
}

/** The rows after the first part: to the end, however long the picture turns out to be. */
const TO_THE_END = 4294967295;

function whole(deps: PipedLoadDeps, path: string): Promise<PictureCanvas> {
  return deps.pipe(path).then((px) => {
    const canvas = deps.newCanvas(px.width, px.height);
    deps.put(canvas, px, 0);
    return canvas;
  });
}

/**
 * A picture through the pipe: in one piece, or, when it is more than twice `firstRows` tall,
 * its top rows first. The two parts must make the announced picture (the same width, the
 * heights adding up), else the picture is asked for again in one piece; the canvas is handed
 * over only whole.
 */
export async function loadPiped(deps: PipedLoadDeps, path: string, opts: LoadOptions): Promise<PictureCanvas> {
  const h = opts.height ?? 0;
  const first = Math.floor(opts.firstRows ?? 0);
  if (!(first > 0) || !(h > 2 * first) || !Number.isInteger(h)) return whole(deps, path);
  let top: PicturePixels;
  try {
    top = await deps.pipe(`${path}?rows=0-${first}`);
  } catch {
    return whole(deps, path);
  }
  if (top.height !== first || top.width <= 0) return whole(deps, path);
  const canvas = deps.newCanvas(top.width, h);
  deps.put(canvas, top, 0);
  if (opts.onFirstRows && deps.live()) await opts.onFirstRows(canvas);
  let rest: PicturePixels;
  try {
    rest = await deps.pipe(`${path}?rows=${first}-${TO_THE_END}`);
  } catch {
    return whole(deps, path);
  }
  if (rest.width !== top.width || first + rest.height !== h) return whole(deps, path);
  deps.put(canvas, rest, first);
  return canvas;
}

function loadImage(url: string, live: () => boolean): Promise<PictureCanvas> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    // The picture scheme allows any origin, so canvases made from it stay readable for saving.
    img.crossOrigin = 'anonymous';
    img.onload = () => {
      if (!live()) return;
      const canvas = newCanvas(img.naturalWidth, img.naturalHeight);
      context2d(canvas).drawImage(img, 0, 0);
      resolve(canvas);
    };
    img.onerror = () => {
      if (live()) reject(new Error('The picture could not be loaded.'));
    };
    img.src = url;
  });
}

function putPixels(canvas: PictureCanvas, px: PicturePixels, y: number): void {
  context2d(canvas).putImageData(new ImageData(px.data, px.width, px.height), 0, y);
}

export function loadPicture(url: string, opts: LoadOptions = {}): PictureLoad {
  let live = true;
  const isLive = () => live;
  const pipe = pixelPipe();
  const path = pipedPath(url);
  const done: Promise<PictureCanvas> =
    pipe && path
      ? loadPiped({ pipe, newCanvas, put: putPixels, live: isLive }, path, opts).catch(() => loadImage(url, isLive))
      : loadImage(url, isLive);
  return {
    done: done.then((c) => (live ? c : new Promise<PictureCanvas>(() => undefined))),
    cancel() {
      live = false;
    },
  };
}
