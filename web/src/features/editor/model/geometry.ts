// Small plane geometry shared by the renderer, hit testing and the handles.
import type { Mark, Point } from './marks';

/** A curved arrow's control point: its own, or the midpoint bent by 0.22 of the length to the right of travel. */
export function bendControl(m: Mark): Point {
  if (m.bx !== undefined && m.by !== undefined) return { x: m.bx, y: m.by };
  // 0.22 × length along the unit normal (−dy, dx)/length: the lengths cancel.
  const dx = m.x2 - m.x1;
  const dy = m.y2 - m.y1;
  return { x: (m.x1 + m.x2) / 2 - 0.22 * dy, y: (m.y1 + m.y2) / 2 + 0.22 * dx };
}

/** Distance from p to the segment a–b (a segment of length zero is its start point). */
export function segmentDistance(px: number, py: number, ax: number, ay: number, bx: number, by: number): number {
  const dx = bx - ax;
  const dy = by - ay;
  const len2 = dx * dx + dy * dy;
  let t = len2 === 0 ? 0 : ((px - ax) * dx + (py - ay) * dy) / len2;
  t = Math.max(0, Math.min(1, t));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

/** The point at parameter t of the quadratic curve a, c, b. */
export function quadPoint(a: Point, c: Point, b: Point, t: number): Point {
  const u = 1 - t;
  return { x: u * u * a.x + 2 * u * t * c.x + t * t * b.x, y: u * u * a.y + 2 * u * t * c.y + t * t * b.y };
}
