// Pointer geometry of the stage: where a drawn mark ends with and without Shift, and the crop
// rectangle a drag makes.
import type { Mark, Point, Rect } from '../model/marks';

/**
 * The end point of a drawn mark for the pointer at p. With Shift, lines and arrows snap to
 * 45° steps keeping their length; other kinds become square (a zero difference counts as
 * positive, so a sideways drag still makes a circle).
 */
export function drawTarget(m: Mark, p: Point, shift: boolean): Point {
  if (!shift) return p;
  const dx = p.x - m.x1;
  const dy = p.y - m.y1;
  if (m.kind === 'line' || m.kind === 'arrow') {
    const step = Math.PI / 4;
    const a = Math.round(Math.atan2(dy, dx) / step) * step;
    const len = Math.hypot(dx, dy);
    return { x: m.x1 + len * Math.cos(a), y: m.y1 + len * Math.sin(a) };
  }
  const s = Math.max(Math.abs(dx), Math.abs(dy));
  return { x: m.x1 + (dx < 0 ? -s : s), y: m.y1 + (dy < 0 ? -s : s) };
}

/** The crop rectangle of a drag from s to p, kept inside the W × H picture. */
export function cropFromDrag(s: Point, p: Point, W: number, H: number): Rect {
  const x = Math.max(0, Math.min(s.x, p.x));
  const y = Math.max(0, Math.min(s.y, p.y));
  return {
    x,
    y,
    w: Math.max(0, Math.min(W, Math.max(s.x, p.x)) - x),
    h: Math.max(0, Math.min(H, Math.max(s.y, p.y)) - y),
  };
}

/** Pen points closer than this (CSS pixels) to the last one are not recorded. */
export const PEN_SPACING = 1.5;
/** Pick distances in CSS pixels. */
export const HANDLE_PICK = 9;
export const MARK_PICK = 6;
