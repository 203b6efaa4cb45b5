// jsdom loads no pictures and draws nothing. These stand-ins let the editor load a picture and
// run its canvas work in tests: a picture of a given size that loads at once, and 2D contexts
// that accept every call.
import { vi } from 'vitest';

export function loadingImage(w: number, h: number) {
  return class LoadingImage {
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    crossOrigin = '';
    naturalWidth = w;
    naturalHeight = h;
    set src(_v: string) {
      queueMicrotask(() => this.onload?.());
    }
  };
}

function context(): CanvasRenderingContext2D {
  const known: Record<string, unknown> = {
    measureText: () => ({ width: 10 }),
    getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4) }),
    createLinearGradient: () => ({ addColorStop: () => undefined }),
  };
  return new Proxy(known, {
    get: (t, k: string) => (k in t ? t[k] : () => undefined),
    set: () => true,
  }) as unknown as CanvasRenderingContext2D;
}

/** Pictures of w × h load at once; canvases take every drawing call and encode to a few bytes. */
export function stubPictures(w: number, h: number): void {
  vi.stubGlobal('Image', loadingImage(w, h));
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => context());
  vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation(function (cb: BlobCallback) {
    cb(new Blob([new Uint8Array([137, 80, 78, 71])], { type: 'image/png' }));
  });
}
