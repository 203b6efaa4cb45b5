// The editor's working vocabulary: tools and their keys, the palette, shortcut texts, and the
// handles of a selected mark with what dragging each does.
import { bendControl } from '../model/geometry';
import {
  DEFAULT_STEP_SIZE,
  DEFAULT_TEXT_SIZE,
  calloutTail,
  markBounds,
  markBox,
  textInset,
  textLook,
  type Mark,
  type Point,
} from '../model/marks';

export interface Tool {
  id: string;
  label: string;
  /** Typed (either case) without Ctrl, Meta or Alt to pick the tool. */
  key: string;
}

/** Top to bottom as the tool column shows them; each icon is named after the tool's id. */
export const TOOL_TABLE: readonly Tool[] = [
  { id: 'select', label: 'Select and move', key: 'V' },
  { id: 'rect', label: 'Box', key: 'R' },
  { id: 'ellipse', label: 'Circle / oval', key: 'E' },
  { id: 'arrow', label: 'Arrow', key: 'A' },
  { id: 'line', label: 'Line', key: 'L' },
  { id: 'pen', label: 'Pen', key: 'P' },
  { id: 'highlight', label: 'Highlighter', key: 'H' },
  { id: 'text', label: 'Text', key: 'T' },
  { id: 'callout', label: 'Callout (speech bubble, box, cloud, note …)', key: 'K' },
  { id: 'step', label: 'Numbered step', key: 'N' },
  { id: 'spotlight', label: 'Spotlight (dim everything else)', key: 'S' },
  { id: 'blur', label: 'Blur', key: 'B' },
  { id: 'pixelate', label: 'Pixelate', key: 'X' },
  { id: 'crop', label: 'Crop', key: 'C' },
];

/** The tool a typed key picks, if any. */
export function toolForKey(key: string): Tool | undefined {
  const k = key.toUpperCase();
  return TOOL_TABLE.find((t) => t.key === k);
}

/** A tool's tooltip: "Box (R)". */
export function toolTip(tool: Tool): string {
  return `${tool.label} (${tool.key})`;
}

/** Red, orange, yellow, green, blue, violet, pink, the dark ink, white. */
export const PALETTE: readonly string[] = [
  '#ef4444',
  '#f97316',
  '#facc15',
  '#22c55e',
  '#3b82f6',
  '#a855f7',
  '#ec4899',
  '#0B1220',
  '#ffffff',
];

/** A shortcut as shown: "CommandOrControl+Shift+2" reads "Ctrl+Shift+2", blanks around "+" go. */
export function keyLabel(shortcut: string): string {
  return shortcut
    .replace('CommandOrControl', 'Ctrl')
    .split('+')
    .map((p) => p.trim())
    .join('+');
}

/** Whether the device reports more than one touch point. */
export function isTouch(): boolean {
  return typeof navigator !== 'undefined' && (navigator.maxTouchPoints ?? 0) > 1;
}

export type HandleName = 'p1' | 'p2' | 'bend' | 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w' | 'tail';

export interface Handle {
  name: HandleName;
  x: number;
  y: number;
}

/** CSS cursor shown over each handle. */
export const HANDLE_CURSORS: Readonly<Record<HandleName, string>> = {
  nw: 'nwse-resize',
  se: 'nwse-resize',
  ne: 'nesw-resize',
  sw: 'nesw-resize',
  n: 'ns-resize',
  s: 'ns-resize',
  e: 'ew-resize',
  w: 'ew-resize',
  p1: 'crosshair',
  p2: 'crosshair',
  bend: 'grab',
  tail: 'grab',
};

/** Kinds resized by scaling rather than by moving box edges. */
export const SCALED_KINDS: readonly string[] = ['text', 'step', 'pen'];

/** The middle of a curved arrow's curve. */
export function bendHandlePoint(m: Mark): Point {
  const c = bendControl(m);
  return { x: 0.25 * m.x1 + 0.5 * c.x + 0.25 * m.x2, y: 0.25 * m.y1 + 0.5 * c.y + 0.25 * m.y2 };
}

/**
 * The handles of the selected mark, in the order that wins when several lie under the pointer.
 */
export function markHandles(m: Mark): Handle[] {
  if (m.kind === 'arrow' || m.kind === 'line') {
    const out: Handle[] = [
      { name: 'p1', x: m.x1, y: m.y1 },
      { name: 'p2', x: m.x2, y: m.y2 },
    ];
    if (m.kind === 'arrow' && m.head === 'curved') out.push({ name: 'bend', ...bendHandlePoint(m) });
    return out;
  }
  const r = m.kind === 'callout' ? markBox(m) : markBounds(m);
  const l = r.x,
    t = r.y,
    rr = r.x + r.w,
    b = r.y + r.h,
    cx = r.x + r.w / 2,
    cy = r.y + r.h / 2;
  const out: Handle[] = [
    { name: 'nw', x: l, y: t },
    { name: 'n', x: cx, y: t },
    { name: 'ne', x: rr, y: t },
    { name: 'e', x: rr, y: cy },
    { name: 'se', x: rr, y: b },
    { name: 's', x: cx, y: b },
    { name: 'sw', x: l, y: b },
    { name: 'w', x: l, y: cy },
  ];
  if (m.kind === 'callout') out.push({ name: 'tail', ...calloutTail(m) });
  return out;
}

/** Narrowest and lowest a scaled mark's bounds may get. */
export const MIN_SCALED_SIDE = 6;

/** Resizes a text, step or pen mark by scaling it from the edge opposite the handle. */
export function scaleMark(m: Mark, handle: string, p: Point): Mark {
  const old = markBounds(m);
  let L = old.x,
    T = old.y,
    R = old.x + old.w,
    B = old.y + old.h;
  if (handle.includes('w')) L = Math.min(p.x, R - MIN_SCALED_SIDE);
  if (handle.includes('e')) R = Math.max(p.x, L + MIN_SCALED_SIDE);
  if (handle.includes('n')) T = Math.min(p.y, B - MIN_SCALED_SIDE);
  if (handle.includes('s')) B = Math.max(p.y, T + MIN_SCALED_SIDE);
  const fx = (R - L) / Math.max(1, old.w);
  const fy = (B - T) / Math.max(1, old.h);
  if (m.kind === 'pen') {
    const pts = (m.pts ?? []).map((v, i) => (i % 2 === 0 ? L + (v - old.x) * fx : T + (v - old.y) * fy));
    return {
      ...m,
      pts,
      x1: L + (m.x1 - old.x) * fx,
      y1: T + (m.y1 - old.y) * fy,
      x2: L + (m.x2 - old.x) * fx,
      y2: T + (m.y2 - old.y) * fy,
    };
  }
  const horizontal = handle.includes('w') || handle.includes('e');
  const vertical = handle.includes('n') || handle.includes('s');
  const g = horizontal && vertical ? Math.sqrt(fx * fy) : horizontal ? fx : fy;
  const f = Math.max(0.05, g);
  // A step without a size is drawn 34 across, so it scales from that.
  const defaultSize = m.kind === 'step' ? DEFAULT_STEP_SIZE : DEFAULT_TEXT_SIZE;
  const size = Math.max(6, (m.size ?? defaultSize) * f);
  const nw = old.w * f;
  const nh = old.h * f;
  const left = handle.includes('w') ? old.x + old.w - nw : old.x;
  const top = handle.includes('n') ? old.y + old.h - nh : old.y;
  if (m.kind === 'step') {
    const cx = left + nw / 2,
      cy = top + nh / 2;
    return { ...m, size, x1: cx, y1: cy, x2: cx, y2: cy };
  }
  const inset = textInset(textLook(m), size);
  return { ...m, size, x1: left + inset, y1: top + inset, x2: left + inset, y2: top + inset };
}

/**
 * The mark after dragging one of its handles to `p`, always from the mark as it was at the
 * press. Box edges may cross: the box turns inside out and is drawn normalised.
 */
export function dragHandle(m: Mark, handle: string, p: Point): Mark {
  switch (handle) {
    case 'p1':
      return { ...m, x1: p.x, y1: p.y };
    case 'p2':
      return { ...m, x2: p.x, y2: p.y };
    case 'bend':
      return { ...m, bx: 2 * p.x - (m.x1 + m.x2) / 2, by: 2 * p.y - (m.y1 + m.y2) / 2 };
    case 'tail':
      return { ...m, tx: p.x, ty: p.y };
  }
  if (SCALED_KINDS.includes(m.kind)) return scaleMark(m, handle, p);
  let base = m;
  if (m.kind === 'callout' && (m.tx === undefined || m.ty === undefined)) {
    // The tip stays put while the box changes.
    const t = calloutTail(m);
    base = { ...m, tx: t.x, ty: t.y };
  }
  const b = markBox(base);
  let left = b.x,
    top = b.y,
    right = b.x + b.w,
    bottom = b.y + b.h;
  if (handle.includes('w')) left = p.x;
  if (handle.includes('e')) right = p.x;
  if (handle.includes('n')) top = p.y;
  if (handle.includes('s')) bottom = p.y;
  return { ...base, x1: left, y1: top, x2: right, y2: bottom };
}
