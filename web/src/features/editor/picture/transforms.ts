// Turning, mirroring, resizing and cropping the base picture, with its marks mapped onto the
// result. Each gives a new base picture; the caller pushes base and marks as one history step.
import { context2d, makeBasePicture, newCanvas, type BasePicture } from '../model/base';
import { DEFAULT_TEXT_SIZE, textBox, textInset, textLook, type Mark, type Point } from '../model/marks';

export type PointMap = (x: number, y: number) => Point;

export interface PictureEdit {
  base: BasePicture;
  shapes: Mark[];
}

/**
 * Maps every mark's points with `f`; a scale k other than 1 also scales widths (never below 1)
 * and sizes (never below 6). Text keeps its letters upright: the top-left of its mapped box
 * becomes the new box's top-left.
 */
export function mapMarks(marks: readonly Mark[], f: PointMap, k = 1): Mark[] {
  return marks.map((m) => {
    const p1 = f(m.x1, m.y1);
    const p2 = f(m.x2, m.y2);
    const out: Mark = { ...m, x1: p1.x, y1: p1.y, x2: p2.x, y2: p2.y };
    if (m.pts) {
      const pts: number[] = [];
      for (let i = 0; i + 1 < m.pts.length; i += 2) {
        const p = f(m.pts[i], m.pts[i + 1]);
        pts.push(p.x, p.y);
      }
      out.pts = pts;
    }
    if (m.bx !== undefined && m.by !== undefined) {
      const p = f(m.bx, m.by);
      out.bx = p.x;
      out.by = p.y;
    }
    if (m.tx !== undefined && m.ty !== undefined) {
      const p = f(m.tx, m.ty);
      out.tx = p.x;
      out.ty = p.y;
    }
    if (k !== 1) {
      if (m.width !== undefined) out.width = Math.max(1, m.width * k);
      if (m.size !== undefined && m.size !== 0) out.size = Math.max(6, m.size * k);
    }
    if (m.kind === 'text') {
      const b = textBox(m);
      const corners = [f(b.x, b.y), f(b.x + b.w, b.y), f(b.x, b.y + b.h), f(b.x + b.w, b.y + b.h)];
      const inset = textInset(textLook(out), out.size ?? DEFAULT_TEXT_SIZE);
      out.x1 = out.x2 = Math.min(...corners.map((c) => c.x)) + inset;
      out.y1 = out.y2 = Math.min(...corners.map((c) => c.y)) + inset;
    }
    return out;
  });
}

export type TurnValue = 'rotL' | 'rotR' | 'flipH' | 'flipV';

export const PICTURE_OPERATIONS: readonly { value: string; label: string }[] = [
  { value: 'rotL', label: 'Rotate left' },
  { value: 'rotR', label: 'Rotate right' },
  { value: 'flipH', label: 'Flip left ↔ right' },
  { value: 'flipV', label: 'Flip top ↕ bottom' },
];

/** The new size and the point map of a quarter turn or flip of a W × H picture. */
export function turnGeometry(value: string, W: number, H: number): { w: number; h: number; map: PointMap } {
  switch (value) {
    case 'rotR':
      return { w: H, h: W, map: (x, y) => ({ x: H - y, y: x }) };
    case 'rotL':
      return { w: H, h: W, map: (x, y) => ({ x: y, y: W - x }) };
    case 'flipH':
      return { w: W, h: H, map: (x, y) => ({ x: W - x, y }) };
    default:
      return { w: W, h: H, map: (x, y) => ({ x, y: H - y }) };
  }
}

/** "rotR", "rotL", "flipH"; any other value flips top to bottom. Whole pixels move exactly. */
export function rotateOrFlip(base: BasePicture, marks: readonly Mark[], value: string): PictureEdit {
  const W = base.canvas.width;
  const H = base.canvas.height;
  const g = turnGeometry(value, W, H);
  const canvas = newCanvas(g.w, g.h);
  const ctx = context2d(canvas);
  switch (value) {
    case 'rotR':
      ctx.translate(H, 0);
      ctx.rotate(Math.PI / 2);
      break;
    case 'rotL':
      ctx.translate(0, W);
      ctx.rotate(-Math.PI / 2);
      break;
    case 'flipH':
      ctx.translate(W, 0);
      ctx.scale(-1, 1);
      break;
    default:
      ctx.translate(0, H);
      ctx.scale(1, -1);
  }
  ctx.drawImage(base.canvas, 0, 0);
  return { base: makeBasePicture(canvas), shapes: mapMarks(marks, g.map) };
}

/** Largest width the resize request accepts. */
export const MAX_RESIZE_WIDTH = 32000;

export function resizePromptText(w: number, h: number): string {
  return `New width in pixels (now ${w} × ${h}). Height follows. You can also type a percentage like 50%.`;
}

/**
 * The size a prompt answer asks for, or null (cancelled, empty, no number, or a width outside
 * 1 … 32,000). "50%" scales the width; otherwise the whole number at the start is the width
 * ("800px" gives 800, "12.7" gives 12). The height keeps the aspect ratio.
 */
export function resizeFromAnswer(answer: string | null, W: number, H: number): { w: number; h: number } | null {
  if (answer === null || answer === '') return null;
  let nw: number;
  if (answer.trim().endsWith('%')) {
    const p = parseFloat(answer);
    nw = Math.round((W * p) / 100);
  } else {
    nw = parseInt(answer, 10);
  }
  if (!Number.isFinite(nw) || nw < 1 || nw > MAX_RESIZE_WIDTH) return null;
  return { w: nw, h: Math.max(1, Math.round((H * nw) / W)) };
}

/** The picture drawn to a new size with smoothing at quality "high"; marks follow, widths by √(sx·sy). */
export function resizePicture(base: BasePicture, marks: readonly Mark[], w: number, h: number): PictureEdit {
  const canvas = newCanvas(w, h);
  const ctx = context2d(canvas);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(base.canvas, 0, 0, canvas.width, canvas.height);
  const sx = canvas.width / base.canvas.width;
  const sy = canvas.height / base.canvas.height;
  return {
    base: makeBasePicture(canvas),
    shapes: mapMarks(marks, (x, y) => ({ x: x * sx, y: y * sy }), Math.sqrt(sx * sy)),
  };
}

/** The whole-pixel rectangle a crop copies from a W × H picture: halves go up, cut to the picture. */
export function cropRect(
  W: number,
  H: number,
  x: number,
  y: number,
  w: number,
  h: number,
): { x: number; y: number; w: number; h: number } {
  const left = Math.max(0, Math.round(x));
  const top = Math.max(0, Math.round(y));
  return {
    x: left,
    y: top,
    w: Math.max(1, Math.min(W - left, Math.round(w))),
    h: Math.max(1, Math.min(H - top, Math.round(h))),
  };
}

/** A crop rectangle smaller than this in either side is not applied. */
export const MIN_CROP = 2;

/** Copies the rectangle pixel for pixel; marks move with it and are neither clipped nor dropped. */
export function cropPicture(
  base: BasePicture,
  marks: readonly Mark[],
  x: number,
  y: number,
  w: number,
  h: number,
): PictureEdit {
  const r = cropRect(base.canvas.width, base.canvas.height, x, y, w, h);
  const canvas = newCanvas(r.w, r.h);
  context2d(canvas).drawImage(base.canvas, r.x, r.y, r.w, r.h, 0, 0, r.w, r.h);
  return { base: makeBasePicture(canvas), shapes: mapMarks(marks, (px, py) => ({ x: px - r.x, y: py - r.y })) };
}
