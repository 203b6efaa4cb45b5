// What the overlay shows over the frozen screen, as small elements that move rather than one
// canvas over the whole screen redrawn at every move: without a GPU the web view repaints and
// hands over every changed area, so a full-screen redraw made the pointer lag at 4K.
//
// A fixed dim covers the view. The selection is a window in it that shows the frozen screen
// again (a copy, drawn once), with the outline on top; the label, the crosshair lines and the
// magnifier are small elements moved to their places; the grids' page and boxes are drawn on a
// canvas of their own only when they change. Moving the selection repaints the old and the new
// selection, a crosshair line a row or a column of pixels.
import { toView, type Rect } from './geometry';
import type { Selection } from './selection';

// The back end covers the window with this same dim until the page's first frame is drawn.
export const DIM = 'rgba(4,8,16,.45)';
export const GOLD = '#E2C27C';
const LABEL_BG = 'rgba(11,18,32,.92)';
const LABEL_TEXT = '#EED9A6';
const PAGE_LINE = 'rgba(124,196,255,.9)';
const BOX_FILL = 'rgba(226,194,124,.16)';
const NUMBER_TEXT = '#011F36';
export const CROSSHAIR = 'rgba(124,196,255,.55)';
const LABEL_FONT = '600 13px Segoe UI, system-ui, sans-serif';
const NUMBER_FONT = '700 13px Segoe UI, system-ui, sans-serif';
const LABEL_H = 22;
const LABEL_PAD = 8;

/** Side of the magnifier canvas, and of the screen square it shows (8 canvas pixels each). */
export const MAGNIFIER_SIZE = 120;
export const MAGNIFIED_PIXELS = 15;
/** The magnifier panel's size for its placement beside the pointer. */
const PANEL_W = 150;
const PANEL_H = 170;
const PANEL_GAP = 24;

/** Top of the size label's box: above the selection when there is room, else inside it. */
export function labelTop(s: Rect): number {
  return s.y > 30 ? s.y - 28 : s.y + 6;
}

/** The magnifier panel's corner: right of and below the pointer, or flipped where the view ends. */
export function magnifierAt(mx: number, my: number, viewW: number, viewH: number): { left: number; top: number } {
  return {
    left: mx + PANEL_W > viewW ? mx - PANEL_W : mx + PANEL_GAP,
    top: my + PANEL_H > viewH ? my - PANEL_H : my + PANEL_GAP,
  };
}

/** The parts of the overlay that change with the pointer; the painter moves each on its own. */
export type Part = 'cross' | 'rest';

/**
 * Which part to paint in this frame. The web view paints a frame's changed areas one by one
 * only while they are few, else their bounding box, and the crosshair lines reach across the
 * whole screen: painted in the same frame as anything else they make that box the whole
 * screen. So the crosshair gets frames of its own, taking turns with the rest.
 */
export function partToPaint(dirty: ReadonlySet<Part>, last: Part | null): Part | null {
  if (dirty.size === 0) return null;
  if (dirty.size === 1) return dirty.values().next().value ?? null;
  return last === 'cross' ? 'rest' : 'cross';
}

/** The elements the painter moves; the view makes them and hands them over. */
export interface OverlayElements {
  hole: HTMLDivElement;
  holeShot: HTMLCanvasElement;
  outline: SVGSVGElement;
  outlineRect: SVGRectElement;
  label: HTMLCanvasElement;
  crossH: HTMLDivElement;
  crossV: HTMLDivElement;
  magnifier: HTMLDivElement;
  magnifierCanvas: HTMLCanvasElement;
  coords: HTMLDivElement;
  grids: HTMLCanvasElement | null;
}

type Shot = HTMLCanvasElement | HTMLImageElement;

const px = (v: number) => `${v}px`;

function sizeOf(img: Shot): { w: number; h: number } {
  return img instanceof HTMLImageElement
    ? { w: img.naturalWidth, h: img.naturalHeight }
    : { w: img.width, h: img.height };
}

/** Applies the selection's state to the elements, touching only what changed since last time. */
export class OverlayPainter {
  private shown = {
    cross: '',
    hole: '',
    outline: '',
    label: '',
    magnifier: '',
    magnified: '',
    coords: '',
    grids: '',
  };
  private holeReady = false;
  private labelSize = '';

  constructor(
    private readonly els: OverlayElements,
    private readonly shot: Shot,
  ) {}

  paint(part: Part, sel: Selection, viewW: number, viewH: number, dpr: number): void {
    if (part === 'cross') this.paintCross(sel);
    else this.paintRest(sel, viewW, viewH, dpr);
  }

  paintAll(sel: Selection, viewW: number, viewH: number, dpr: number): void {
    this.paintCross(sel);
    this.paintRest(sel, viewW, viewH, dpr);
  }

  /** The two lines through the pointer, across the whole view. */
  private paintCross(sel: Selection): void {
    const on = sel.mx >= 0;
    const key = on ? `${sel.mx},${sel.my}` : 'off';
    if (key === this.shown.cross) return;
    this.shown.cross = key;
    const { crossH, crossV } = this.els;
    crossH.style.display = crossV.style.display = on ? 'block' : 'none';
    if (!on) return;
    crossH.style.transform = `translateY(${px(sel.my)})`;
    crossV.style.transform = `translateX(${px(sel.mx)})`;
  }

  private paintRest(sel: Selection, viewW: number, viewH: number, dpr: number): void {
    const shown = sel.shownRect();
    this.paintHole(shown?.rect ?? null, shown?.dragging ?? false, viewW, viewH);
    this.paintLabel(shown ? shown.rect : null, shown ? sel.sizeLabel(shown.rect) : '', dpr);
    this.paintGrids(sel, viewW, viewH, dpr);
    this.paintMagnifier(sel, viewW, viewH);
  }

  /** The selection: the frozen screen undimmed inside it, and its outline. */
  private paintHole(s: Rect | null, dragging: boolean, viewW: number, viewH: number): void {
    const { hole, holeShot, outline, outlineRect } = this.els;
    const key = s ? `${s.x},${s.y},${s.w},${s.h},${viewW},${viewH}` : 'none';
    if (key !== this.shown.hole) {
      this.shown.hole = key;
      if (!s) {
        hole.style.display = 'none';
      } else {
        if (!this.holeReady) this.copyShot();
        hole.style.left = px(s.x);
        hole.style.top = px(s.y);
        hole.style.width = px(s.w);
        hole.style.height = px(s.h);
        holeShot.style.left = px(-s.x);
        holeShot.style.top = px(-s.y);
        holeShot.style.width = px(viewW);
        holeShot.style.height = px(viewH);
        outline.setAttribute('width', String(s.w));
        outline.setAttribute('height', String(s.h));
        outlineRect.setAttribute('width', String(Math.max(0, s.w - 2)));
        outlineRect.setAttribute('height', String(Math.max(0, s.h - 2)));
        hole.style.display = 'block';
      }
    }
    const dash = dragging ? 'none' : '6 4';
    if (dash !== this.shown.outline) {
      this.shown.outline = dash;
      outlineRect.setAttribute('stroke-dasharray', dash);
    }
  }

  /** The frozen screen again, for the inside of the selection; made once, when first needed. */
  private copyShot(): void {
    const { w, h } = sizeOf(this.shot);
    const canvas = this.els.holeShot;
    canvas.width = w;
    canvas.height = h;
    canvas.getContext('2d')?.drawImage(this.shot, 0, 0);
    this.holeReady = true;
  }

  /** The size in screen pixels on a dark box above the selection's top-left corner. */
  private paintLabel(s: Rect | null, text: string, dpr: number): void {
    const canvas = this.els.label;
    if (!s) {
      if (this.shown.label !== 'none') canvas.style.display = 'none';
      this.shown.label = 'none';
      return;
    }
    // The canvas sits on whole view pixels; what lies between is drawn inside it, so the
    // label looks the same wherever the selection's corner falls.
    const top = labelTop(s);
    const left = Math.floor(s.x);
    const top0 = Math.floor(top);
    const key = `${text},${s.x},${top},${dpr}`;
    if (key === this.shown.label) return;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    ctx.font = LABEL_FONT;
    const boxW = ctx.measureText(text).width + 2 * LABEL_PAD;
    const dx = s.x - left;
    const dy = top - top0;
    const cssW = Math.ceil(dx + boxW) + 1;
    const cssH = Math.ceil(dy + LABEL_H) + 1;
    const size = `${cssW}x${cssH}@${dpr}`;
    if (size !== this.labelSize) {
      this.labelSize = size;
      canvas.width = Math.round(cssW * dpr);
      canvas.height = Math.round(cssH * dpr);
      canvas.style.width = px(cssW);
      canvas.style.height = px(cssH);
    }
    this.shown.label = key;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, cssW, cssH);
    ctx.font = LABEL_FONT;
    ctx.fillStyle = LABEL_BG;
    ctx.beginPath();
    ctx.roundRect(dx, dy, boxW, LABEL_H, 6);
    ctx.fill();
    ctx.fillStyle = LABEL_TEXT;
    ctx.textAlign = 'left';
    ctx.fillText(text, dx + LABEL_PAD, dy + 15);
    canvas.style.left = px(left);
    canvas.style.top = px(top0);
    canvas.style.display = 'block';
  }

  /** The grids' page and boxes, redrawn only when they change. */
  private paintGrids(sel: Selection, viewW: number, viewH: number, dpr: number): void {
    const canvas = this.els.grids;
    if (!canvas) return;
    const page = sel.mode === 'grids' ? sel.page : null;
    const key = page
      ? JSON.stringify([page, sel.boxes, sel.origin, sel.scale, viewW, viewH, dpr])
      : `none,${viewW},${viewH},${dpr}`;
    if (key === this.shown.grids) return;
    this.shown.grids = key;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const bw = Math.round(viewW * dpr);
    if (canvas.width !== bw) {
      canvas.width = bw;
      canvas.height = Math.round(viewH * dpr);
    }
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, viewW, viewH);
    if (!page) return;
    outline(ctx, toView(sel.origin, sel.scale, page), PAGE_LINE);
    for (const { box, n } of sel.numberedBoxes()) {
      const b = toView(sel.origin, sel.scale, box);
      ctx.fillStyle = BOX_FILL;
      ctx.fillRect(b.x, b.y, b.w, b.h);
      outline(ctx, b, GOLD);
      ctx.fillStyle = GOLD;
      ctx.beginPath();
      ctx.arc(b.x + 16, b.y + 16, 12, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = NUMBER_TEXT;
      ctx.font = NUMBER_FONT;
      ctx.textAlign = 'center';
      ctx.fillText(String(n), b.x + 16, b.y + 21);
    }
    ctx.textAlign = 'left';
  }

  private paintMagnifier(sel: Selection, viewW: number, viewH: number): void {
    const { magnifier, magnifierCanvas, coords } = this.els;
    const on = sel.mx >= 0;
    const at = on ? magnifierAt(sel.mx, sel.my, viewW, viewH) : null;
    const key = at ? `${at.left},${at.top}` : 'off';
    if (key !== this.shown.magnifier) {
      this.shown.magnifier = key;
      magnifier.style.display = at ? 'block' : 'none';
      if (at) {
        magnifier.style.left = px(at.left);
        magnifier.style.top = px(at.top);
      }
    }
    if (!on) return;
    const p = sel.screenPoint(sel.mx, sel.my);
    const magnified = `${Math.round(sel.mx * sel.scale)},${Math.round(sel.my * sel.scale)}`;
    if (magnified !== this.shown.magnified) {
      this.shown.magnified = magnified;
      drawMagnifier(magnifierCanvas, this.shot, sel);
    }
    const text = `${p.x}, ${p.y}`;
    if (text !== this.shown.coords) {
      this.shown.coords = text;
      coords.textContent = text;
    }
  }
}

function outline(ctx: CanvasRenderingContext2D, r: Rect, colour: string): void {
  ctx.strokeStyle = colour;
  ctx.lineWidth = 2;
  ctx.strokeRect(r.x + 1, r.y + 1, r.w - 2, r.h - 2);
}

/** The 15 × 15 screen pixels around the pointer, 8 × 8 canvas pixels each. */
export function drawMagnifier(canvas: HTMLCanvasElement, img: Shot, sel: Selection): void {
  const ctx = canvas.getContext('2d');
  if (!ctx || sel.mx < 0) return;
  ctx.imageSmoothingEnabled = false;
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, MAGNIFIER_SIZE, MAGNIFIER_SIZE);
  const half = (MAGNIFIED_PIXELS - 1) / 2;
  const sx = Math.round(sel.mx * sel.scale) - half;
  const sy = Math.round(sel.my * sel.scale) - half;
  const cell = MAGNIFIER_SIZE / MAGNIFIED_PIXELS;
  // Only the part of the square inside the picture is copied; the rest stays black.
  const x0 = Math.max(sx, 0);
  const y0 = Math.max(sy, 0);
  const { w: width, h: height } = sizeOf(img);
  const x1 = Math.min(sx + MAGNIFIED_PIXELS, width);
  const y1 = Math.min(sy + MAGNIFIED_PIXELS, height);
  if (x1 > x0 && y1 > y0) {
    ctx.drawImage(
      img,
      x0,
      y0,
      x1 - x0,
      y1 - y0,
      (x0 - sx) * cell,
      (y0 - sy) * cell,
      (x1 - x0) * cell,
      (y1 - y0) * cell,
    );
  }
  ctx.strokeStyle = GOLD;
  ctx.lineWidth = 1;
  ctx.strokeRect(half * cell, half * cell, cell, cell);
}
