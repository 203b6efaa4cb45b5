// Document filters: stretch or reduce the colours of a photographed page. The kernel works on
// plain RGBA arrays (it can move to a worker unchanged); `documentFilter` feeds it a canvas in
// bands so that no pixel read holds much more than four million pixels.
import { context2d, makeBasePicture, newCanvas, type BasePicture } from '../model/base';

export type FilterMode = 'auto' | 'document' | 'bw' | 'gray';

export const FILTER_MODES: readonly { value: FilterMode; label: string }[] = [
  { value: 'auto', label: 'Auto-fix colours' },
  { value: 'document', label: 'Clean document (white paper)' },
  { value: 'bw', label: 'Black & white document' },
  { value: 'gray', label: 'Grayscale' },
];

/** Pixels per band read: bounds the memory of each read. */
export const BAND_PIXELS = 4_000_000;
/** The histogram counts every 7th pixel of a band. */
export const SAMPLE_STEP = 7;
/** "bw": table values above this become white. */
export const BW_THRESHOLD = 150;

/** Rows per band for a picture of this width. */
export function bandRows(width: number): number {
  return Math.max(1, Math.floor(BAND_PIXELS / width));
}

/** Integer luminance 0 … 255. */
export function luma(r: number, g: number, b: number): number {
  return (77 * r + 150 * g + 29 * b) >> 8;
}

/** Counts the band's 1st, 8th, 15th … pixel (afresh in each band) into `hist`; gives how many. */
export function sampleBand(rgba: Uint8ClampedArray | Uint8Array, hist: Uint32Array): number {
  let n = 0;
  const stride = 4 * SAMPLE_STEP;
  for (let i = 0; i < rgba.length; i += stride) {
    hist[luma(rgba[i], rgba[i + 1], rgba[i + 2])] += 1;
    n += 1;
  }
  return n;
}

/** The first bucket at which the running count reaches n × p; 255 when none does. */
export function histPoint(hist: Uint32Array, n: number, p: number): number {
  const goal = n * p;
  let run = 0;
  for (let v = 0; v < 256; v++) {
    run += hist[v];
    if (run >= goal) return v;
  }
  return 255;
}

function roundHalfEven(x: number): number {
  const f = Math.floor(x);
  const d = x - f;
  if (d > 0.5) return f + 1;
  if (d < 0.5) return f;
  return f % 2 === 0 ? f : f + 1;
}

/** The 256-entry value table of a mode from the luminance histogram of n samples. */
export function filterTable(mode: FilterMode, hist: Uint32Array, n: number): Uint8Array {
  let low: number;
  let high: number;
  if (mode === 'document' || mode === 'bw') {
    low = histPoint(hist, n, 0.02);
    // White a little below the paper's typical brightness.
    high = Math.max(low + 20, Math.round(0.96 * histPoint(hist, n, 0.6)));
  } else {
    low = histPoint(hist, n, 0.005);
    high = histPoint(hist, n, 0.995);
  }
  const span = Math.max(1, high - low);
  const table = new Uint8Array(256);
  for (let v = 0; v < 256; v++) {
    let x = ((v - low) * 255) / span;
    // A gamma that darkens the middle tones, and so the writing.
    if (mode === 'document') x = 255 * Math.pow(Math.min(1, Math.max(0, x / 255)), 1.25);
    table[v] = roundHalfEven(Math.min(255, Math.max(0, x)));
  }
  return table;
}

/** Rewrites one band in place through the table; alpha stays. */
export function applyBand(rgba: Uint8ClampedArray | Uint8Array, mode: FilterMode, table: Uint8Array): void {
  const n = rgba.length;
  switch (mode) {
    case 'gray':
      for (let i = 0; i < n; i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = luma(rgba[i], rgba[i + 1], rgba[i + 2]);
      break;
    case 'document':
      for (let i = 0; i < n; i += 4)
        rgba[i] = rgba[i + 1] = rgba[i + 2] = table[luma(rgba[i], rgba[i + 1], rgba[i + 2])];
      break;
    case 'bw':
      for (let i = 0; i < n; i += 4) {
        rgba[i] = rgba[i + 1] = rgba[i + 2] = table[luma(rgba[i], rgba[i + 1], rgba[i + 2])] > BW_THRESHOLD ? 255 : 0;
      }
      break;
    default:
      for (let i = 0; i < n; i += 4) {
        rgba[i] = table[rgba[i]];
        rgba[i + 1] = table[rgba[i + 1]];
        rgba[i + 2] = table[rgba[i + 2]];
      }
  }
}

/** Source of pixel bands: read rows [y, y + rows) and write them back. */
export interface BandSource {
  width: number;
  height: number;
  read(y: number, rows: number): Uint8ClampedArray | Uint8Array;
  write(y: number, rows: number, rgba: Uint8ClampedArray | Uint8Array): void;
}

/** Runs a filter over a band source: one pass for the histogram, one to rewrite. */
export function filterBands(src: BandSource, mode: FilterMode): void {
  const rows = bandRows(src.width);
  let table: Uint8Array = new Uint8Array(256);
  if (mode !== 'gray') {
    const hist = new Uint32Array(256);
    let n = 0;
    for (let y = 0; y < src.height; y += rows) n += sampleBand(src.read(y, Math.min(rows, src.height - y)), hist);
    table = filterTable(mode, hist, n);
  }
  for (let y = 0; y < src.height; y += rows) {
    const r = Math.min(rows, src.height - y);
    const band = src.read(y, r);
    applyBand(band, mode, table);
    src.write(y, r, band);
  }
}

/** Filters a whole RGBA array of width × height in place (bands as on a canvas). */
export function filterPixels(
  rgba: Uint8ClampedArray | Uint8Array,
  width: number,
  height: number,
  mode: FilterMode,
): void {
  const row = width * 4;
  filterBands(
    {
      width,
      height,
      read: (y, rows) => rgba.subarray(y * row, (y + rows) * row),
      write: () => {},
    },
    mode,
  );
}

/** A filtered copy of the base picture as a new base; the marks stay as they are. */
export function documentFilter(base: BasePicture, mode: FilterMode): BasePicture {
  const { width, height } = base.canvas;
  const canvas = newCanvas(width, height);
  const ctx = context2d(canvas, true);
  ctx.drawImage(base.canvas, 0, 0);
  filterBands(
    {
      width,
      height,
      read: (y, rows) => ctx.getImageData(0, y, width, rows).data,
      write: (y, rows, rgba) =>
        ctx.putImageData(new ImageData(rgba as Uint8ClampedArray<ArrayBuffer>, width, rows), 0, y),
    },
    mode,
  );
  return makeBasePicture(canvas);
}
