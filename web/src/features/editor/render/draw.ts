// Draws a base picture and its marks onto a 2D context. The view paints with it on every change
// (under its own zoom and pan transform) and `flattenMarks` makes the output picture with it:
// nothing is drawn differently for output. Selection, handles and the crop frame are the view's.
import { context2d, newCanvas, type BasePicture, type Context2D, type PictureCanvas } from '../model/base';
import { bendControl } from '../model/geometry';
import { textWidth } from '../model/measure';
import {
  DEFAULT_EDITOR_STYLE,
  DEFAULT_TEXT_SIZE,
  DEFAULT_WIDTH,
  EFFECT_KINDS,
  TEXT_LINE,
  calloutLines,
  calloutTail,
  markBounds,
  markBox,
  markFont,
  stepRadius,
  textBox,
  textLines,
  textLook,
  type Mark,
  type Point,
  type Rect,
} from '../model/marks';
import { effectBox, effectCanvas } from './effects';

export const NOTE_BODY = '#FFF1A8';
export const NOTE_TEXT = '#3A2E00';
export const DARK_INK = '#0B1220';
export const LABEL_BODY = 'rgba(255,255,255,.95)';
export const SPOTLIGHT_DIM = 'rgba(6,10,18,.58)';
export const STEP_RING = '#fff';

const HEX = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i;

function rgb(colour: string): [number, number, number] {
  const m = HEX.exec(colour);
  return m ? [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)] : [0, 0, 0];
}

/** "rgba(R,G,B,A)" of a "#rrggbb" colour at an opacity. */
export function tintColour(colour: string, a: number): string {
  const [r, g, b] = rgb(colour);
  return `rgba(${r},${g},${b},${a})`;
}

/** Dark ink on light colours, white on dark ones. */
export function contrastInk(colour: string): string {
  const [r, g, b] = rgb(colour);
  return 0.299 * r + 0.587 * g + 0.114 * b > 160 ? DARK_INK : '#ffffff';
}

/** The mark's colour; a stored mark without a usable one takes the default. */
function colourOf(m: Mark): string {
  return typeof m.color === 'string' && HEX.test(m.color) ? m.color : DEFAULT_EDITOR_STYLE.color;
}

function widthOf(m: Mark): number {
  return m.width ?? DEFAULT_WIDTH;
}

function setShadow(ctx: Context2D, colour: string, blur: number, dx: number, dy: number): void {
  ctx.shadowColor = colour;
  ctx.shadowBlur = blur;
  ctx.shadowOffsetX = dx;
  ctx.shadowOffsetY = dy;
}

function clearShadow(ctx: Context2D): void {
  setShadow(ctx, 'rgba(0,0,0,0)', 0, 0, 0);
}

/** Rect, ellipse, arrow, line, pen and step shadow. */
function standardShadow(ctx: Context2D, w: number): void {
  setShadow(ctx, 'rgba(0,0,0,.45)', Math.max(4, 2 * w), Math.max(1, 0.4 * w), Math.max(1, 0.4 * w));
}

function calloutShadow(ctx: Context2D, w: number): void {
  setShadow(ctx, 'rgba(0,0,0,.38)', Math.max(6, 2.5 * w), 0, Math.max(2, w));
}

function textShadow(ctx: Context2D, s: number): void {
  setShadow(ctx, 'rgba(0,0,0,.35)', Math.max(6, 0.35 * s), 0, Math.max(2, 0.12 * s));
}

/** Line styles; "round" caps turn the tiny dashes of "dot" into dots. */
export function applyDash(ctx: Context2D, dash: string | undefined, w: number): void {
  if (dash === 'dash') ctx.setLineDash([3 * w, 2.2 * w]);
  else if (dash === 'dot') ctx.setLineDash([0.01, 2.1 * w]);
  else ctx.setLineDash([]);
}

/** A rectangle path with tangent corner arcs. */
function roundedRect(p: CanvasPath, x: number, y: number, w: number, h: number, r: number): void {
  const rr = Math.max(0, Math.min(r, w / 2, h / 2));
  p.moveTo(x + rr, y);
  p.lineTo(x + w - rr, y);
  p.arcTo(x + w, y, x + w, y + rr, rr);
  p.lineTo(x + w, y + h - rr);
  p.arcTo(x + w, y + h, x + w - rr, y + h, rr);
  p.lineTo(x + rr, y + h);
  p.arcTo(x, y + h, x, y + h - rr, rr);
  p.lineTo(x, y + rr);
  p.arcTo(x, y, x + rr, y, rr);
  p.closePath();
}

function disc(ctx: Context2D, x: number, y: number, r: number): void {
  ctx.beginPath();
  ctx.arc(x, y, Math.max(0, r), 0, 2 * Math.PI);
}

function drawBoxShape(ctx: Context2D, m: Mark): void {
  const b = markBox(m);
  const c = colourOf(m);
  const w = widthOf(m);
  if (m.shadow) standardShadow(ctx, w);
  ctx.beginPath();
  if (m.kind === 'rect') roundedRect(ctx, b.x, b.y, b.w, b.h, Math.min(1.2 * w, b.w / 2, b.h / 2));
  else ctx.ellipse(b.x + b.w / 2, b.y + b.h / 2, Math.max(0.5, b.w / 2), Math.max(0.5, b.h / 2), 0, 0, 2 * Math.PI);
  if (m.fill !== 'none') {
    ctx.fillStyle = m.fill === 'soft' ? tintColour(c, 0.2) : c;
    ctx.fill();
  }
  if (m.fill !== 'solid' || m.shadow) {
    ctx.lineWidth = w;
    ctx.strokeStyle = c;
    applyDash(ctx, m.dash, w);
    ctx.stroke();
  }
}

function drawHighlight(ctx: Context2D, m: Mark): void {
  const b = markBox(m);
  ctx.globalCompositeOperation = 'multiply';
  ctx.fillStyle = tintColour(colourOf(m), 0.42);
  ctx.fillRect(b.x, b.y, b.w, b.h);
}

function strokeSetup(ctx: Context2D, m: Mark): void {
  const w = widthOf(m);
  if (m.shadow) standardShadow(ctx, w);
  ctx.lineWidth = w;
  ctx.strokeStyle = colourOf(m);
  ctx.fillStyle = colourOf(m);
}

function drawLine(ctx: Context2D, m: Mark): void {
  strokeSetup(ctx, m);
  applyDash(ctx, m.dash, widthOf(m));
  ctx.beginPath();
  ctx.moveTo(m.x1, m.y1);
  ctx.lineTo(m.x2, m.y2);
  ctx.stroke();
}

function drawPen(ctx: Context2D, m: Mark): void {
  const p = m.pts ?? [];
  if (p.length < 2) return;
  strokeSetup(ctx, m);
  applyDash(ctx, m.dash, widthOf(m));
  const n = Math.floor(p.length / 2);
  ctx.beginPath();
  ctx.moveTo(p[0], p[1]);
  if (n === 1) {
    ctx.lineTo(p[0] + 0.01, p[1]);
  } else {
    for (let i = 1; i < n - 1; i++) {
      const x = p[2 * i],
        y = p[2 * i + 1];
      ctx.quadraticCurveTo(x, y, (x + p[2 * i + 2]) / 2, (y + p[2 * i + 3]) / 2);
    }
    ctx.lineTo(p[2 * n - 2], p[2 * n - 1]);
  }
  ctx.stroke();
}

/** Arrow head of size S at a tip pointing along φ: filled triangle, or open wings. */
function drawArrowHead(ctx: Context2D, tip: Point, phi: number, S: number, open: boolean): void {
  ctx.setLineDash([]);
  ctx.beginPath();
  ctx.moveTo(tip.x - S * Math.cos(phi - 0.45), tip.y - S * Math.sin(phi - 0.45));
  ctx.lineTo(tip.x, tip.y);
  ctx.lineTo(tip.x - S * Math.cos(phi + 0.45), tip.y - S * Math.sin(phi + 0.45));
  if (open) {
    ctx.stroke();
  } else {
    ctx.closePath();
    ctx.fill();
  }
}

/** Head size of an arrow of line width w. */
export function arrowHeadSize(w: number): number {
  return Math.max(12, 4.2 * w);
}

function drawArrow(ctx: Context2D, m: Mark): void {
  strokeSetup(ctx, m);
  const w = widthOf(m);
  const head = m.head ?? 'standard';
  const S = arrowHeadSize(w);
  const a = { x: m.x1, y: m.y1 };
  const e = { x: m.x2, y: m.y2 };
  const L = Math.hypot(e.x - a.x, e.y - a.y);
  const th = Math.atan2(e.y - a.y, e.x - a.x);
  const ux = Math.cos(th),
    uy = Math.sin(th);
  if (head === 'block') {
    const o = Math.max(1.1 * S, 5 * w);
    const s = Math.min(0.45 * L, 1.1 * o);
    const cw = 0.42 * o;
    // v is u turned a quarter clockwise on screen (y down).
    const at = (u: number, v: number) => ({ x: a.x + u * ux - v * uy, y: a.y + u * uy + v * ux });
    const poly = [
      at(0, -cw / 2),
      at(L - s, -cw / 2),
      at(L - s, -o / 2),
      at(L, 0),
      at(L - s, o / 2),
      at(L - s, cw / 2),
      at(0, cw / 2),
    ];
    ctx.beginPath();
    ctx.moveTo(poly[0].x, poly[0].y);
    for (const p of poly.slice(1)) ctx.lineTo(p.x, p.y);
    ctx.closePath();
    ctx.fill();
    return;
  }
  if (head === 'curved') {
    const c = bendControl(m);
    const phi = Math.atan2(e.y - c.y, e.x - c.x);
    const back = Math.min(0.8 * S, Math.hypot(e.x - c.x, e.y - c.y));
    applyDash(ctx, m.dash, w);
    ctx.beginPath();
    ctx.moveTo(a.x, a.y);
    ctx.quadraticCurveTo(c.x, c.y, e.x - back * Math.cos(phi), e.y - back * Math.sin(phi));
    ctx.stroke();
    drawArrowHead(ctx, e, phi, S, false);
    return;
  }
  const e2 = head === 'open' ? 0 : Math.min(0.8 * S, L);
  const e1 = head === 'double' ? Math.min(0.8 * S, L) : 0;
  applyDash(ctx, m.dash, w);
  ctx.beginPath();
  ctx.moveTo(a.x + e1 * ux, a.y + e1 * uy);
  ctx.lineTo(e.x - e2 * ux, e.y - e2 * uy);
  ctx.stroke();
  drawArrowHead(ctx, e, th, S, head === 'open');
  if (head === 'double') drawArrowHead(ctx, a, th + Math.PI, S, false);
  if (head === 'dot') {
    disc(ctx, a.x, a.y, Math.max(4, 1.6 * w));
    ctx.fill();
  }
}

function drawTextMark(ctx: Context2D, m: Mark): void {
  const s = m.size ?? DEFAULT_TEXT_SIZE;
  const font = markFont(m, s);
  const lines = textLines(m);
  const lh = TEXT_LINE * s;
  const look = textLook(m);
  const c = colourOf(m);
  const box = textBox(m);
  ctx.lineJoin = 'round';
  if (look === 'label' || look === 'badge' || look === 'note') {
    ctx.save();
    if (look === 'note' || m.shadow) textShadow(ctx, s);
    ctx.fillStyle = look === 'badge' ? c : look === 'note' ? NOTE_BODY : LABEL_BODY;
    ctx.beginPath();
    roundedRect(ctx, box.x, box.y, box.w, box.h, look === 'note' ? 0.12 * s : 0.3 * s);
    ctx.fill();
    ctx.restore();
  }
  if (look === 'marker') {
    ctx.fillStyle = tintColour(c, 0.38);
    lines.forEach((line, i) => {
      ctx.fillRect(m.x1 - 0.12 * s, m.y1 + i * lh + 0.18 * s, textWidth(line, font) + 0.24 * s, 1.02 * s);
    });
  }
  ctx.font = font;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'top';
  const ink = contrastInk(c);
  lines.forEach((line, i) => {
    const y = m.y1 + 0.1 * s + i * lh;
    if (look === 'outline') {
      ctx.strokeStyle = c;
      ctx.lineWidth = Math.max(3, s / 5);
      ctx.strokeText(line, m.x1, y);
      ctx.fillStyle = ink;
    } else if (look === 'plain') {
      ctx.strokeStyle = ink === '#ffffff' ? 'rgba(255,255,255,.85)' : 'rgba(0,0,0,.6)';
      ctx.lineWidth = Math.max(2, s / 9);
      ctx.strokeText(line, m.x1, y);
      ctx.fillStyle = c;
    } else {
      ctx.fillStyle = look === 'badge' ? ink : look === 'marker' ? DARK_INK : look === 'note' ? NOTE_TEXT : c;
    }
    ctx.fillText(line, m.x1, y);
  });
}

type Side = 'top' | 'right' | 'bottom' | 'left';

/** The side of the box facing the tip; ties go to top or bottom. */
function facingSide(b: Rect, tip: Point): Side {
  const nx = (tip.x - (b.x + b.w / 2)) / Math.max(1, b.w);
  const ny = (tip.y - (b.y + b.h / 2)) / Math.max(1, b.h);
  if (Math.abs(ny) >= Math.abs(nx)) return ny < 0 ? 'top' : 'bottom';
  return nx < 0 ? 'left' : 'right';
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

/** Where the tail leaves the box: the facing side, its centre and half width. */
export function tailBase(b: Rect, tip: Point, B: number): { side: Side; centre: number; half: number } {
  const side = facingSide(b, tip);
  const k = 0.18 * Math.min(b.w, b.h);
  if (side === 'top' || side === 'bottom') {
    const half = Math.min(B / 2, b.w / 2 - k - 1);
    return { side, half, centre: clamp(tip.x, b.x + k + half, b.x + b.w - k - half) };
  }
  const half = Math.min(B / 2, b.h / 2 - k - 1);
  return { side, half, centre: clamp(tip.y, b.y + k + half, b.y + b.h - k - half) };
}

function bubblePath(ctx: Context2D, b: Rect, tip: Point, look: string): void {
  const m = Math.min(b.w, b.h);
  const r = clamp(look === 'bubble' ? 0.22 * m : 0.04 * m, 0, Math.min(b.w / 2, b.h / 2));
  const { side, centre, half } = tailBase(b, tip, Math.max(14, 0.28 * m));
  const L = b.x,
    T = b.y,
    R = b.x + b.w,
    B = b.y + b.h;
  ctx.beginPath();
  ctx.moveTo(L + r, T);
  if (side === 'top') {
    ctx.lineTo(centre - half, T);
    ctx.lineTo(tip.x, tip.y);
    ctx.lineTo(centre + half, T);
  }
  ctx.lineTo(R - r, T);
  ctx.arcTo(R, T, R, T + r, r);
  if (side === 'right') {
    ctx.lineTo(R, centre - half);
    ctx.lineTo(tip.x, tip.y);
    ctx.lineTo(R, centre + half);
  }
  ctx.lineTo(R, B - r);
  ctx.arcTo(R, B, R - r, B, r);
  if (side === 'bottom') {
    ctx.lineTo(centre + half, B);
    ctx.lineTo(tip.x, tip.y);
    ctx.lineTo(centre - half, B);
  }
  ctx.lineTo(L + r, B);
  ctx.arcTo(L, B, L, B - r, r);
  if (side === 'left') {
    ctx.lineTo(L, centre + half);
    ctx.lineTo(tip.x, tip.y);
    ctx.lineTo(L, centre - half);
  }
  ctx.lineTo(L, T + r);
  ctx.arcTo(L, T, L + r, T, r);
  ctx.closePath();
}

function ovalBubblePath(ctx: Context2D, b: Rect, tip: Point): void {
  const rx = Math.max(1, b.w / 2),
    ry = Math.max(1, b.h / 2);
  const cx = b.x + b.w / 2,
    cy = b.y + b.h / 2;
  const phi = Math.atan2((tip.y - cy) / ry, (tip.x - cx) / rx);
  ctx.beginPath();
  ctx.ellipse(cx, cy, rx, ry, 0, phi + 0.28, phi - 0.28 + 2 * Math.PI);
  ctx.lineTo(tip.x, tip.y);
  ctx.closePath();
}

function cloudPath(ctx: Context2D, b: Rect): void {
  const rx = b.w / 2,
    ry = b.h / 2;
  const cx = b.x + rx,
    cy = b.y + ry;
  const m = Math.min(b.w, b.h);
  const k = Math.max(8, Math.round((b.w + b.h) / Math.max(40, 0.45 * m)));
  const at = (a: number, f: number) => ({ x: cx + f * rx * Math.cos(a), y: cy + f * ry * Math.sin(a) });
  ctx.beginPath();
  const p0 = at(0, 1);
  ctx.moveTo(p0.x, p0.y);
  for (let i = 0; i < k; i++) {
    const a0 = (2 * Math.PI * i) / k,
      a1 = (2 * Math.PI * (i + 1)) / k;
    const c = at((a0 + a1) / 2, 1.28);
    const p = at(a1, 1);
    ctx.quadraticCurveTo(c.x, c.y, p.x, p.y);
  }
  ctx.closePath();
}

function drawCallout(ctx: Context2D, m: Mark): void {
  const b = markBox(m);
  const tip = calloutTail(m);
  const look = m.look ?? 'bubble';
  const s = m.size ?? DEFAULT_TEXT_SIZE;
  const mm = Math.min(b.w, b.h);
  const c = colourOf(m);
  const w = widthOf(m);
  const body =
    m.fill === 'solid' ? c : look === 'note' ? NOTE_BODY : m.fill === 'soft' ? tintColour(c, 0.16) : '#ffffff';
  const ink = m.fill === 'solid' ? contrastInk(c) : look === 'note' ? NOTE_TEXT : DARK_INK;
  const shadowed = m.shadow === true || look === 'note';
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';
  const outline = () => {
    clearShadow(ctx);
    ctx.lineWidth = w;
    ctx.strokeStyle = c;
    applyDash(ctx, m.dash, w);
    ctx.stroke();
  };
  const fillBody = () => {
    if (shadowed) calloutShadow(ctx, w);
    ctx.fillStyle = body;
    ctx.fill();
  };
  if (look === 'cloud') {
    cloudPath(ctx, b);
    fillBody();
    outline();
    const rx = b.w / 2,
      ry = b.h / 2,
      cx = b.x + rx,
      cy = b.y + ry;
    const al = Math.atan2(tip.y - cy, tip.x - cx);
    const start = { x: cx + 1.15 * rx * Math.cos(al), y: cy + 1.15 * ry * Math.sin(al) };
    const p = Math.max(6, 0.11 * mm);
    ctx.setLineDash([]);
    for (let i = 0; i < 3; i++) {
      const f = (i + 1) / 3.2;
      disc(ctx, start.x + (tip.x - start.x) * f, start.y + (tip.y - start.y) * f, p * (1 - 0.28 * i));
      ctx.fillStyle = body;
      ctx.fill();
      ctx.stroke();
    }
  } else if (look === 'line') {
    const side = facingSide(b, tip);
    const k = 0.18 * mm;
    const anchor =
      side === 'top' || side === 'bottom'
        ? { x: clamp(tip.x, b.x + k, b.x + b.w - k), y: side === 'top' ? b.y : b.y + b.h }
        : { x: side === 'left' ? b.x : b.x + b.w, y: clamp(tip.y, b.y + k, b.y + b.h - k) };
    ctx.beginPath();
    ctx.moveTo(anchor.x, anchor.y);
    ctx.lineTo(tip.x, tip.y);
    outline();
    ctx.setLineDash([]);
    disc(ctx, tip.x, tip.y, Math.max(4, 1.8 * w));
    ctx.fillStyle = c;
    ctx.fill();
    ctx.beginPath();
    roundedRect(ctx, b.x, b.y, b.w, b.h, 0.12 * mm);
    fillBody();
    outline();
  } else {
    if (look === 'oval') ovalBubblePath(ctx, b, tip);
    else bubblePath(ctx, b, tip, look);
    fillBody();
    if (!(look === 'note' && m.fill !== 'solid')) outline();
  }
  clearShadow(ctx);
  const { lines, lineHeight } = calloutLines(m);
  ctx.font = markFont(m, s);
  ctx.fillStyle = ink;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  const top = b.y + b.h / 2 - (lines.length * lineHeight) / 2 + 0.08 * s;
  lines.forEach((line, i) => ctx.fillText(line, b.x + b.w / 2, top + i * lineHeight));
}

/** Width of a step's white ring. */
export function stepRingWidth(r: number): number {
  return Math.max(1.5, 0.1 * r);
}

function drawStep(ctx: Context2D, m: Mark): void {
  const r = Math.max(0, stepRadius(m));
  const c = colourOf(m);
  if (m.shadow) standardShadow(ctx, widthOf(m));
  disc(ctx, m.x1, m.y1, r);
  ctx.fillStyle = c;
  ctx.fill();
  clearShadow(ctx);
  const ring = stepRingWidth(r);
  disc(ctx, m.x1, m.y1, r - ring / 2);
  ctx.lineWidth = ring;
  ctx.strokeStyle = STEP_RING;
  ctx.stroke();
  ctx.font = markFont(m, Math.round(1.15 * r));
  ctx.fillStyle = contrastInk(c);
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(String(m.n ?? 1), m.x1, m.y1 + 0.05 * r);
}

function drawEffect(ctx: Context2D, m: Mark, base: BasePicture): void {
  const eff = effectCanvas(base, m);
  const box = effectBox(m);
  if (!eff || !box) return;
  ctx.drawImage(eff.canvas, eff.margin, eff.margin, box.w, box.h, box.x, box.y, box.w, box.h);
}

/** Draws one mark with its opacity (at least 0.1). Spotlights draw nothing of their own. */
export function drawMark(ctx: Context2D, m: Mark, base: BasePicture): void {
  ctx.save();
  if (m.alpha !== undefined && m.alpha < 1) ctx.globalAlpha = Math.max(0.1, m.alpha);
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';
  switch (m.kind) {
    case 'rect':
    case 'ellipse':
      drawBoxShape(ctx, m);
      break;
    case 'highlight':
      drawHighlight(ctx, m);
      break;
    case 'line':
      drawLine(ctx, m);
      break;
    case 'pen':
      drawPen(ctx, m);
      break;
    case 'arrow':
      drawArrow(ctx, m);
      break;
    case 'text':
      drawTextMark(ctx, m);
      break;
    case 'callout':
      drawCallout(ctx, m);
      break;
    case 'step':
      drawStep(ctx, m);
      break;
    case 'blur':
    case 'pixelate':
      drawEffect(ctx, m, base);
      break;
  }
  ctx.restore();
}

/** The spotlight holes: box with corner radius min(12, w/4, h/4), or its ellipse. */
function spotlightClip(W: number, H: number, m: Mark): Path2D {
  const b = markBox(m);
  const p = new Path2D();
  p.rect(0, 0, W, H);
  if (m.oval) p.ellipse(b.x + b.w / 2, b.y + b.h / 2, b.w / 2, b.h / 2, 0, 0, 2 * Math.PI);
  else roundedRect(p, b.x, b.y, b.w, b.h, Math.min(12, b.w / 4, b.h / 4));
  return p;
}

/**
 * A generous rectangle, in picture pixels, that holds everything a mark draws except its shadow:
 * line widths, arrow heads, curve control points, cloud bumps, tail dots and overflowing words.
 */
export function inkBounds(m: Mark): Rect {
  const w = widthOf(m);
  let r = markBounds(m);
  const grow = (p: number) => {
    r = { x: r.x - p, y: r.y - p, w: r.w + 2 * p, h: r.h + 2 * p };
  };
  const join = (x0: number, y0: number, x1: number, y1: number) => {
    const x = Math.min(r.x, x0),
      y = Math.min(r.y, y0);
    r = { x, y, w: Math.max(r.x + r.w, x1) - x, h: Math.max(r.y + r.h, y1) - y };
  };
  switch (m.kind) {
    case 'arrow': {
      const c = bendControl(m);
      if (m.head === 'curved') join(c.x, c.y, c.x, c.y);
      const S = arrowHeadSize(w);
      grow(Math.max(S, 0.5 * Math.max(1.1 * S, 5 * w), 1.6 * w) + w);
      break;
    }
    case 'callout': {
      const b = markBox(m);
      const s = m.size ?? DEFAULT_TEXT_SIZE;
      const { lines, lineHeight } = calloutLines(m);
      const font = markFont(m, s);
      const widest = Math.max(0, ...lines.map((l) => textWidth(l, font)));
      const top = b.y + b.h / 2 - (lines.length * lineHeight) / 2 + 0.08 * s;
      join(
        b.x + b.w / 2 - widest / 2 - s,
        top - s,
        b.x + b.w / 2 + widest / 2 + s,
        top + lines.length * lineHeight + s,
      );
      grow((0.3 * Math.max(b.w, b.h)) / 2 + 3 * w + 4);
      break;
    }
    case 'text': {
      const s = m.size ?? DEFAULT_TEXT_SIZE;
      grow(0.5 * s + 2);
      break;
    }
    default:
      grow(w + 2);
  }
  return r;
}

/** A mark drawn once into its own canvas, at one scale and sub-pixel offset of the view. */
interface Sprite {
  canvas: PictureCanvas;
  a: number;
  d: number;
  fe: number;
  ff: number;
  /** Sprite origin relative to the device position of the picture origin, whole pixels. */
  ox: number;
  oy: number;
}

/** Largest sprite, in device pixels (4 MB); bigger marks are drawn directly. */
const SPRITE_MAX_PIXELS = 1 << 20;
/** All sprites of one repaint together (32 MB): past it, further marks are drawn directly. */
const SPRITE_BUDGET_PIXELS = 1 << 23;

/**
 * Shadowed marks of the last repaint, by record. Marks are never changed in place, so a record
 * that is drawn again looks the same; the map keeps only what the last repaint used.
 */
let sprites = new Map<Mark, Sprite>();

const frac = (v: number) => v - Math.floor(v);

/**
 * Draws a shadowed mark through its sprite: a canvas shadow blur costs far more than copying
 * pixels, and a repaint while one mark is dragged redraws every other mark unchanged. Only for
 * plain scale-and-move transforms; the sprite holds exactly the pixels the mark would add.
 */
function drawMarkSprite(
  ctx: Context2D,
  m: Mark,
  base: BasePicture,
  used: Map<Mark, Sprite>,
  spent: { pixels: number },
): void {
  if (!m.shadow || m.kind === 'highlight') {
    drawMark(ctx, m, base);
    return;
  }
  const t = ctx.getTransform();
  if (t.b !== 0 || t.c !== 0 || t.a <= 0 || t.d <= 0) {
    drawMark(ctx, m, base);
    return;
  }
  let sp = sprites.get(m);
  if (!sp || sp.a !== t.a || sp.d !== t.d || sp.fe !== frac(t.e) || sp.ff !== frac(t.f)) {
    const r = inkBounds(m);
    // Canvas shadows ignore the transform: their reach is in device pixels.
    const reach =
      2 * Math.max(6, 2.5 * widthOf(m), 0.35 * (m.size ?? DEFAULT_TEXT_SIZE)) +
      2 * Math.max(2, widthOf(m), 0.12 * (m.size ?? DEFAULT_TEXT_SIZE)) +
      2;
    const fe = frac(t.e),
      ff = frac(t.f);
    const ox = Math.floor(t.a * r.x + fe - reach);
    const oy = Math.floor(t.d * r.y + ff - reach);
    const cw = Math.ceil(t.a * r.w + 2 * reach) + 2;
    const ch = Math.ceil(t.d * r.h + 2 * reach) + 2;
    if (!Number.isFinite(cw * ch) || cw * ch > SPRITE_MAX_PIXELS || spent.pixels + cw * ch > SPRITE_BUDGET_PIXELS) {
      drawMark(ctx, m, base);
      return;
    }
    const canvas = newCanvas(cw, ch);
    const sctx = context2d(canvas);
    sctx.setTransform(t.a, 0, 0, t.d, fe - ox, ff - oy);
    drawMark(sctx, m, base);
    sp = { canvas, a: t.a, d: t.d, fe, ff, ox, oy };
  }
  if (spent.pixels + sp.canvas.width * sp.canvas.height > SPRITE_BUDGET_PIXELS) {
    drawMark(ctx, m, base);
    return;
  }
  spent.pixels += sp.canvas.width * sp.canvas.height;
  used.set(m, sp);
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.drawImage(sp.canvas, Math.floor(t.e) + sp.ox, Math.floor(t.f) + sp.oy);
  ctx.restore();
}

export interface DrawOptions {
  /**
   * Keep shadowed marks as sprites between repaints (default true). Output drawing turns it
   * off: it draws once, and must not evict the view's sprites.
   */
  sprites?: boolean;
}

/**
 * The base picture at the context's origin, then the effects, the spotlight dimming and every
 * other mark, each group in list order. The transform is the caller's.
 */
export function drawMarks(ctx: Context2D, base: BasePicture, marks: readonly Mark[], opts: DrawOptions = {}): void {
  const W = base.canvas.width;
  const H = base.canvas.height;
  ctx.drawImage(base.canvas, 0, 0);
  for (const m of marks) if (EFFECT_KINDS.includes(m.kind)) drawMark(ctx, m, base);
  const spots = marks.filter((m) => m.kind === 'spotlight' && m.x1 !== m.x2 && m.y1 !== m.y2);
  if (spots.length > 0) {
    ctx.save();
    for (const m of spots) ctx.clip(spotlightClip(W, H, m), 'evenodd');
    ctx.fillStyle = SPOTLIGHT_DIM;
    ctx.fillRect(0, 0, W, H);
    ctx.restore();
  }
  const useSprites = opts.sprites !== false;
  const used = new Map<Mark, Sprite>();
  const spent = { pixels: 0 };
  for (const m of marks) {
    if (EFFECT_KINDS.includes(m.kind) || m.kind === 'spotlight') continue;
    if (useSprites) drawMarkSprite(ctx, m, base, used, spent);
    else drawMark(ctx, m, base);
  }
  if (useSprites) sprites = used;
}

/** The output picture: base and marks at full size on a canvas of the base's size. */
export function flattenMarks(base: BasePicture, marks: readonly Mark[]): PictureCanvas {
  const canvas = newCanvas(base.canvas.width, base.canvas.height);
  drawMarks(context2d(canvas), base, marks, { sprites: false });
  return canvas;
}
