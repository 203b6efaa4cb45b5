// Painting the stage: the picture as a page under the view's zoom and pan, its marks, the
// selection with its handles and the crop rectangle.
import type { BasePicture } from '../model/base';
import { markBounds, type Mark, type Rect } from '../model/marks';
import { drawMarks } from '../render/draw';
import { markHandles } from '../tools/tools';
import { partOnStage, type ViewTransform } from './viewTransform';

/** The page's shadow, in CSS pixels. */
const SHADOW_BLUR = 30;

export interface StagePaint {
  W: number;
  H: number;
  dpr: number;
  view: ViewTransform;
  base: BasePicture | null;
  marks: readonly Mark[];
  /** The mark whose text is being edited: left out (a callout keeps its body, without words). */
  editing: Mark | null;
  selected: Mark | null;
  crop: Rect | null;
}

export function paintStage(canvas: HTMLCanvasElement, p: StagePaint): void {
  const pw = Math.round(p.W * p.dpr);
  const ph = Math.round(p.H * p.dpr);
  if (canvas.width !== pw) canvas.width = pw;
  if (canvas.height !== ph) canvas.height = ph;
  // A page without canvas support (a test document) paints nothing.
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, pw, ph);
  if (!p.base) return;
  const { z, ox, oy } = p.view;
  const k = p.dpr * z;
  ctx.setTransform(k, 0, 0, k, p.dpr * ox, p.dpr * oy);
  const w = p.base.canvas.width;
  const h = p.base.canvas.height;
  // CSS pixels in picture units, so lines and handles keep their size at every zoom.
  const px = 1 / z;

  // The page with its shadow, only where it can be seen: a long picture's whole page would
  // have its shadow blurred along thousands of rows off the stage. The shadow reaches less
  // than three times its blur, so what is left out changes no pixel on the stage.
  const page = partOnStage(p.view, p.dpr, pw, ph, w, h, 3 * SHADOW_BLUR * p.dpr);
  if (page) {
    ctx.save();
    ctx.shadowColor = 'rgba(0,0,0,.55)';
    ctx.shadowBlur = SHADOW_BLUR * p.dpr;
    ctx.fillStyle = '#fff';
    ctx.fillRect(page.x, page.y, page.w, page.h);
    ctx.restore();
  }

  ctx.imageSmoothingEnabled = k < 2;
  ctx.imageSmoothingQuality = 'high';
  let marks = p.marks;
  if (p.editing) {
    const e = p.editing;
    if (e.kind !== 'callout') marks = marks.filter((m) => m.id !== e.id);
    else {
      // The body frames the text box as it grows; a new callout is not among the marks yet.
      const body = { ...e, text: '' };
      marks = marks.some((m) => m.id === e.id) ? marks.map((m) => (m.id === e.id ? body : m)) : [...marks, body];
    }
  }
  // Clipped to the picture, as the saved picture is: after a crop or a rotation, marks that
  // now lie off the picture must not show as if they were part of it.
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, w, h);
  ctx.clip();
  drawMarks(ctx, p.base, marks);
  ctx.restore();

  if (p.selected && !p.editing) {
    const b = markBounds(p.selected);
    const g = 4 * px;
    ctx.save();
    ctx.strokeStyle = '#8FD0FF';
    ctx.lineWidth = 1.5 * px;
    ctx.setLineDash([5 * px, 4 * px]);
    ctx.strokeRect(b.x - g, b.y - g, b.w + 2 * g, b.h + 2 * g);
    ctx.setLineDash([]);
    const s = 9 * px;
    for (const hd of markHandles(p.selected)) {
      ctx.fillStyle = '#fff';
      ctx.strokeStyle = '#1f6feb';
      ctx.fillRect(hd.x - s / 2, hd.y - s / 2, s, s);
      ctx.strokeRect(hd.x - s / 2, hd.y - s / 2, s, s);
    }
    ctx.restore();
  }

  if (p.crop) {
    const c = p.crop;
    ctx.save();
    ctx.fillStyle = 'rgba(4,8,16,.6)';
    ctx.beginPath();
    ctx.rect(0, 0, w, h);
    ctx.rect(c.x, c.y, c.w, c.h);
    ctx.fill('evenodd');
    ctx.strokeStyle = '#E2C27C';
    ctx.lineWidth = 2 * px;
    ctx.strokeRect(c.x, c.y, c.w, c.h);
    ctx.strokeStyle = 'rgba(255,255,255,.35)';
    ctx.lineWidth = px;
    ctx.beginPath();
    for (const f of [1 / 3, 2 / 3]) {
      ctx.moveTo(c.x + c.w * f, c.y);
      ctx.lineTo(c.x + c.w * f, c.y + c.h);
      ctx.moveTo(c.x, c.y + c.h * f);
      ctx.lineTo(c.x + c.w, c.y + c.h * f);
    }
    ctx.stroke();
    ctx.restore();
  }
}
