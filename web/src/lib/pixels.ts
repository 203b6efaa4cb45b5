// The shell's pixel pipe: a picture of the back end as raw pixels, handed over in one piece,
// without the picture scheme (which WebKit reads 8 KiB at a time) and without encoding and
// decoding. The shell's web-process extension defines it for the program's own pages only;
// elsewhere (a browser, tests) pictures load through their addresses as before.

/** A picture's pixels: RGBA rows, top first. */
export interface PicturePixels {
  width: number;
  height: number;
  data: Uint8ClampedArray<ArrayBuffer>;
}

type Pipe = (path: string) => Promise<PicturePixels>;

declare global {
  interface Window {
    __tbPixels?: Pipe;
  }
}

/** The pipe, or null where this page has none. */
export function pixelPipe(): Pipe | null {
  return typeof window !== 'undefined' && typeof window.__tbPixels === 'function' ? window.__tbPixels : null;
}

/** The path of a picture address that the pipe serves ("/shot", "/result/7"), or null. */
export function pipedPath(url: string): string | null {
  const m = /^(?:zcap:\/\/localhost|http:\/\/zcap\.localhost)(\/shot|\/result\/\d+)(?:[?#].*)?$/.exec(url);
  return m ? m[1] : null;
}

/** The pixels in a new canvas of their size. */
export function canvasOfPixels(px: PicturePixels): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = px.width;
  canvas.height = px.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D canvas context');
  ctx.putImageData(new ImageData(px.data, px.width, px.height), 0, 0);
  return canvas;
}

/** Resolves once what the page drew last has been handed to the window (or after `cap` ms). */
export function frameHandedOver(cap = 100): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, cap);
    // The frame is painted and sent right after the animation callbacks; a task queued from
    // one runs after that.
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}
