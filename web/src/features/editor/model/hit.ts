// Whether a picture point touches a mark; the tolerance is in picture pixels.
import { bendControl, quadPoint, segmentDistance } from './geometry';
import { DEFAULT_WIDTH, calloutTail, markBounds, markBox, stepRadius, type Mark, type Rect } from './marks';

function within(r: Rect, x: number, y: number, d: number): boolean {
  return x >= r.x - d && x <= r.x + r.w + d && y >= r.y - d && y <= r.y + r.h + d;
}

/** Points sampled along a curved arrow for hit testing. */
const CURVE_SAMPLES = 40;

export function hitMark(m: Mark, x: number, y: number, tolerance: number): boolean {
  const T = tolerance;
  const w = m.width ?? DEFAULT_WIDTH;
  const e = T + w / 2;
  switch (m.kind) {
    case 'callout': {
      const b = markBox(m);
      if (within(b, x, y, T)) return true;
      const tip = calloutTail(m);
      return segmentDistance(x, y, b.x + b.w / 2, b.y + b.h / 2, tip.x, tip.y) <= T + Math.max(8, 2 * w);
    }
    case 'arrow': {
      if (m.head === 'curved') {
        const a = { x: m.x1, y: m.y1 };
        const c = bendControl(m);
        const b = { x: m.x2, y: m.y2 };
        let best = Infinity;
        for (let i = 0; i <= CURVE_SAMPLES; i++) {
          const p = quadPoint(a, c, b, i / CURVE_SAMPLES);
          best = Math.min(best, Math.hypot(x - p.x, y - p.y));
        }
        return best <= e;
      }
      return segmentDistance(x, y, m.x1, m.y1, m.x2, m.y2) <= e;
    }
    case 'line':
      return segmentDistance(x, y, m.x1, m.y1, m.x2, m.y2) <= e;
    case 'pen': {
      const p = m.pts ?? [];
      for (let i = 0; i + 3 < p.length; i += 2) {
        if (segmentDistance(x, y, p[i], p[i + 1], p[i + 2], p[i + 3]) <= e) return true;
      }
      return false;
    }
    case 'step':
      return Math.hypot(x - m.x1, y - m.y1) <= stepRadius(m) + T;
    case 'rect':
    case 'ellipse': {
      const b = markBox(m);
      if (!within(b, x, y, e)) return false;
      if (m.fill !== 'none') return true;
      if (m.kind === 'rect') return x <= b.x + e || x >= b.x + b.w - e || y <= b.y + e || y >= b.y + b.h - e;
      const ax = b.w / 2;
      const ay = b.h / 2;
      const rho = Math.hypot((x - (b.x + ax)) / Math.max(ax, 1), (y - (b.y + ay)) / Math.max(ay, 1));
      return Math.abs(rho - 1) * Math.min(ax, ay) <= e;
    }
    default:
      return within(markBounds(m), x, y, T);
  }
}

/** The topmost mark that the point touches, if any. */
export function markAt(marks: readonly Mark[], x: number, y: number, tolerance: number): Mark | undefined {
  for (let i = marks.length - 1; i >= 0; i--) if (hitMark(marks[i], x, y, tolerance)) return marks[i];
  return undefined;
}
