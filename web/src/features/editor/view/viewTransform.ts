// The stage's zoom and pan: fitting a picture, zooming about a point, the readout.

export interface ViewTransform {
  /** CSS pixels per picture pixel. */
  z: number;
  /** CSS pixels from the stage's top-left corner to the picture's. */
  ox: number;
  oy: number;
}

export const ZOOM_MIN = 0.01;
export const ZOOM_MAX = 32;
/** Room kept around a fitted picture, in CSS pixels. */
const MARGIN = 24;

/**
 * The view showing a w × h picture in a W × H stage: "fit" never above one picture pixel per
 * device pixel; tall pictures fill the width from the top, wide ones the height from the left.
 * Null while the stage has no size.
 */
export function fitView(
  mode: 'fit' | '100',
  w: number,
  h: number,
  W: number,
  H: number,
  dpr = 1,
): ViewTransform | null {
  if (!(W > 0) || !(H > 0)) return null;
  const a = 1 / (dpr > 0 ? dpr : 1);
  let z: number;
  if (mode === '100') z = a;
  else if (h / w > 2.2) z = Math.min((W - 2 * MARGIN) / w, a);
  else if (w / h > 3.5) z = Math.min((H - 2 * MARGIN) / h, a);
  else z = Math.min((W - 2 * MARGIN) / w, (H - 2 * MARGIN) / h, a);
  z = Math.max(z, ZOOM_MIN);
  const ox = Math.max(MARGIN, (W - w * z) / 2);
  const oy = h * z < H ? (H - h * z) / 2 : MARGIN;
  return { z, ox, oy };
}

/** Zooms by `factor` keeping the picture point under the stage point (px, py) in place. */
export function zoomAt(v: ViewTransform, px: number, py: number, factor: number): ViewTransform {
  const z = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, v.z * factor));
  return { z, ox: px - ((px - v.ox) * z) / v.z, oy: py - ((py - v.oy) * z) / v.z };
}

/** "100%" means one picture pixel per device pixel. */
export function zoomReadout(z: number, dpr = 1): string {
  return `${Math.round(z * (dpr > 0 ? dpr : 1) * 100)}%`;
}

/** The wheel's zoom factor for a vertical delta in CSS pixels. */
export function wheelFactor(deltaY: number): number {
  return Math.exp(-deltaY * 0.0015);
}

/**
 * The part of a w × h picture that lies on a stage of W × H device pixels, or within `margin`
 * device pixels of it, in picture pixels; null when none does. Edges of the picture stay where
 * they are; only what lies further off the stage than the margin is left out.
 */
export function partOnStage(
  v: ViewTransform,
  dpr: number,
  W: number,
  H: number,
  w: number,
  h: number,
  margin: number,
): { x: number; y: number; w: number; h: number } | null {
  const k = dpr * v.z;
  if (!(k > 0)) return null;
  const x0 = Math.max(0, (-margin - dpr * v.ox) / k);
  const y0 = Math.max(0, (-margin - dpr * v.oy) / k);
  const x1 = Math.min(w, (W + margin - dpr * v.ox) / k);
  const y1 = Math.min(h, (H + margin - dpr * v.oy) / k);
  return x1 > x0 && y1 > y0 ? { x: x0, y: y0, w: x1 - x0, h: y1 - y0 } : null;
}
