// A Gaussian blur over RGBA pixels, for web views whose canvas ignores the "blur()" filter: a
// blur mark that silently copied the picture unblurred would leak what the user meant to hide.
// Three box blurs approximate the Gaussian; colours are blurred premultiplied, as the canvas
// filter does, so transparent surroundings fade the edge instead of darkening it.

/** Widths of three box blurs whose sum approximates a Gaussian of standard deviation sigma. */
export function boxSizes(sigma: number): number[] {
  const ideal = Math.sqrt((12 * sigma * sigma) / 3 + 1);
  let lower = Math.floor(ideal);
  if (lower % 2 === 0) lower -= 1;
  const upper = lower + 2;
  const m = Math.round((12 * sigma * sigma - 3 * lower * lower - 4 * 3 * lower - 3 * 3) / (-4 * lower - 4));
  return [0, 1, 2].map((i) => (i < m ? lower : upper));
}

/** One box pass of radius r along rows (or columns), edges held at zero (transparent). */
function boxPass(src: Float32Array, dst: Float32Array, w: number, h: number, r: number, horizontal: boolean): void {
  const len = horizontal ? w : h;
  const lines = horizontal ? h : w;
  const step = horizontal ? 4 : 4 * w;
  const norm = 1 / (2 * r + 1);
  for (let line = 0; line < lines; line++) {
    const start = horizontal ? line * w * 4 : line * 4;
    for (let c = 0; c < 4; c++) {
      let acc = 0;
      for (let i = 0; i <= Math.min(r, len - 1); i++) acc += src[start + i * step + c];
      for (let i = 0; i < len; i++) {
        dst[start + i * step + c] = acc * norm;
        const add = i + r + 1;
        const sub = i - r;
        if (add < len) acc += src[start + add * step + c];
        if (sub >= 0) acc -= src[start + sub * step + c];
      }
    }
  }
}

/** Blurs w × h RGBA pixels in place with a Gaussian of standard deviation sigma. */
export function gaussianBlurRGBA(rgba: Uint8ClampedArray, w: number, h: number, sigma: number): void {
  if (sigma <= 0 || w < 1 || h < 1) return;
  const a = new Float32Array(rgba.length);
  for (let i = 0; i < rgba.length; i += 4) {
    const al = rgba[i + 3] / 255;
    a[i] = rgba[i] * al;
    a[i + 1] = rgba[i + 1] * al;
    a[i + 2] = rgba[i + 2] * al;
    a[i + 3] = rgba[i + 3];
  }
  const b = new Float32Array(rgba.length);
  for (const size of boxSizes(sigma)) {
    const r = (size - 1) / 2;
    boxPass(a, b, w, h, r, true);
    boxPass(b, a, w, h, r, false);
  }
  for (let i = 0; i < rgba.length; i += 4) {
    const al = a[i + 3];
    const k = al > 0 ? 255 / al : 0;
    rgba[i] = a[i] * k;
    rgba[i + 1] = a[i + 1] * k;
    rgba[i + 2] = a[i + 2] * k;
    rgba[i + 3] = al;
  }
}
