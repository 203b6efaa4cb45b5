// The picture under the marks, and the canvases the editor makes. Canvases come from one
// factory so that code running without a document (a worker) can still make them.

export type PictureCanvas = HTMLCanvasElement | OffscreenCanvas;
export type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export interface BasePicture {
  canvas: PictureCanvas;
  /** Identifies the pixel content for the effect cache; unique for the page's lifetime. */
  version: number;
}

let lastVersion = 0;

/** Wraps a canvas as the next base picture (the first has version 1). */
export function makeBasePicture(canvas: PictureCanvas): BasePicture {
  lastVersion += 1;
  return { canvas, version: lastVersion };
}

/** A canvas side: the nearest integer (halves upwards), at least 1. */
export function canvasSide(v: number): number {
  return Math.max(1, Math.round(v));
}

/** An empty canvas of w × h, sides taken to whole pixels. */
export function newCanvas(w: number, h: number): PictureCanvas {
  const cw = canvasSide(w);
  const ch = canvasSide(h);
  if (typeof document !== 'undefined') {
    const c = document.createElement('canvas');
    c.width = cw;
    c.height = ch;
    return c;
  }
  return new OffscreenCanvas(cw, ch);
}

/** The 2D context of a canvas; `readback` asks for one set up for frequent pixel reads. */
export function context2d(canvas: PictureCanvas, readback = false): Context2D {
  const ctx = readback ? canvas.getContext('2d', { willReadFrequently: true }) : canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D canvas context');
  return ctx;
}
