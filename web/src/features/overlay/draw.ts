// The overlay's canvas: everything over the frozen screen, redrawn after each change. The
// frozen screen itself is an element (a canvas, or an image) under it and is never redrawn.
import { toView, type Rect } from './geometry';
import type { Selection } from './selection';

// The back end covers the window with this same dim until the page's first frame is drawn.
const DIM = 'rgba(4,8,16,.45)';
const GOLD = '#E2C27C';
const LABEL_BG = 'rgba(11,18,32,.92)';
const LABEL_TEXT = '#EED9A6';
const PAGE_LINE = 'rgba(124,196,255,.9)';
const BOX_FILL = 'rgba(226,194,124,.16)';
const NUMBER_TEXT = '#011F36';
const CROSSHAIR = 'rgba(124,196,255,.55)';
const LABEL_FONT = '600 13px Segoe UI, system-ui, sans-serif';
const NUMBER_FONT = '700 13px Segoe UI, system-ui, sans-serif';

/** Side of the magnifier canvas, and of the screen square it shows (8 canvas pixels each). */
export const MAGNIFIER_SIZE = 120;
export const MAGNIFIED_PIXELS = 15;

function outline(ctx: CanvasRenderingContext2D, r: Rect, colour: string): void {
  ctx.strokeStyle = colour;
  ctx.lineWidth = 2;
  ctx.strokeRect(r.x + 1, r.y + 1, r.w - 2, r.h - 2);
}

/** Sizes the backing store for the device pixel ratio (only when the width changed) and draws. */
export function drawOverlay(
  canvas: HTMLCanvasElement,
  sel: Selection,
  viewW: number,
  viewH: number,
  dpr: number,
): void {
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const bw = Math.round(viewW * dpr);
  if (canvas.width !== bw) {
    canvas.width = bw;
    canvas.height = Math.round(viewH * dpr);
  }
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, viewW, viewH);

  const shown = sel.shownRect();
  ctx.beginPath();
  ctx.rect(0, 0, viewW, viewH);
  if (shown) ctx.rect(shown.rect.x, shown.rect.y, shown.rect.w, shown.rect.h);
  ctx.fillStyle = DIM;
  ctx.fill('evenodd');

  if (shown) {
    const s = shown.rect;
    ctx.setLineDash(shown.dragging ? [] : [6, 4]);
    outline(ctx, s, GOLD);
    ctx.setLineDash([]);
    const text = sel.sizeLabel(s);
    ctx.font = LABEL_FONT;
    const boxTop = s.y > 30 ? s.y - 28 : s.y + 6;
    ctx.fillStyle = LABEL_BG;
    ctx.beginPath();
    ctx.roundRect(s.x, boxTop, ctx.measureText(text).width + 16, 22, 6);
    ctx.fill();
    ctx.fillStyle = LABEL_TEXT;
    ctx.textAlign = 'left';
    ctx.fillText(text, s.x + 8, boxTop + 15);
  }

  if (sel.mode === 'grids' && sel.page) {
    outline(ctx, toView(sel.origin, sel.scale, sel.page), PAGE_LINE);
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

  if (sel.mx >= 0) {
    ctx.strokeStyle = CROSSHAIR;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(0, sel.my + 0.5);
    ctx.lineTo(viewW, sel.my + 0.5);
    ctx.moveTo(sel.mx + 0.5, 0);
    ctx.lineTo(sel.mx + 0.5, viewH);
    ctx.stroke();
  }
}

/** The 15 × 15 screen pixels around the pointer, 8 × 8 canvas pixels each. */
export function drawMagnifier(
  canvas: HTMLCanvasElement,
  img: HTMLCanvasElement | HTMLImageElement,
  sel: Selection,
): void {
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
  const width = img instanceof HTMLImageElement ? img.naturalWidth : img.width;
  const height = img instanceof HTMLImageElement ? img.naturalHeight : img.height;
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
