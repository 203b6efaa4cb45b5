// Rectangles of the selection overlay. Screen pixels are the physical pixels of the virtual
// screen; view pixels are the page's CSS pixels. One factor converts both axes.

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface WindowEntry {
  r: Rect;
  parts: Rect[];
  title?: string;
}

/** The answer of `overlay_info`. */
export interface OverlayInfo {
  origin: Rect;
  kind: string;
  windows: WindowEntry[];
  cursor?: [number, number];
}

export type OverlayMode = 'region' | 'scroll' | 'grids';

export function modeOf(kind: string): OverlayMode {
  return kind === 'grids' || kind === 'scroll' ? kind : 'region';
}

/** Halves go upward, also below zero (Math.round does exactly that). */
export const roundHalfUp = (z: number): number => Math.round(z);

export interface Point {
  x: number;
  y: number;
}

export function toScreen(origin: Rect, scale: number, v: number, u: number): Point {
  return { x: roundHalfUp(origin.x + v * scale), y: roundHalfUp(origin.y + u * scale) };
}

export function toView(origin: Rect, scale: number, r: Rect): Rect {
  return { x: (r.x - origin.x) / scale, y: (r.y - origin.y) / scale, w: r.w / scale, h: r.h / scale };
}

/** The part of a rectangle on the virtual screen; w or h come out zero or negative when none is. */
export function clipToScreen(origin: Rect, r: Rect): Rect {
  const x = Math.max(r.x, origin.x);
  const y = Math.max(r.y, origin.y);
  return {
    x,
    y,
    w: Math.min(r.x + r.w, origin.x + origin.w) - x,
    h: Math.min(r.y + r.h, origin.y + origin.h) - y,
  };
}

export function holds(r: Rect, px: number, py: number): boolean {
  return r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h;
}

/**
 * What can be taken under a screen point: the parts of the topmost window there that hold the
 * point, smallest first (equal areas keep their order), then the window itself.
 */
export function candidatesAt(windows: readonly WindowEntry[], p: Point): Rect[] {
  const win = windows.find((w) => holds(w.r, p.x, p.y));
  if (!win) return [];
  const parts = win.parts.filter((r) => holds(r, p.x, p.y));
  parts.sort((a, b) => a.w * a.h - b.w * b.h);
  return [...parts, win.r];
}

export function sameRects(a: readonly Rect[], b: readonly Rect[]): boolean {
  return (
    a.length === b.length && a.every((r, i) => r.x === b[i].x && r.y === b[i].y && r.w === b[i].w && r.h === b[i].h)
  );
}

/**
 * The reading order of grid boxes, which is also the order in which the back end captures
 * them: rows from top to bottom, left to right within a row. A box joins the last row when
 * three times their vertical overlap reaches the smaller of the two heights; the row then
 * grows to cover it. Answers indices into `boxes`.
 */
export function orderGridBoxes(boxes: readonly Rect[]): number[] {
  const byPlace = boxes.map((_, i) => i);
  byPlace.sort((a, b) => boxes[a].y - boxes[b].y || boxes[a].x - boxes[b].x);
  const rows: { top: number; bottom: number; members: number[] }[] = [];
  for (const i of byPlace) {
    const { y, h } = boxes[i];
    const row = rows[rows.length - 1];
    if (row) {
      const overlap = Math.max(0, Math.min(row.bottom, y + h) - Math.max(row.top, y));
      if (overlap * 3 >= Math.min(row.bottom - row.top, h)) {
        row.top = Math.min(row.top, y);
        row.bottom = Math.max(row.bottom, y + h);
        row.members.push(i);
        continue;
      }
    }
    rows.push({ top: y, bottom: y + h, members: [i] });
  }
  return rows.flatMap((row) => row.members.sort((a, b) => boxes[a].x - boxes[b].x));
}
