// Blur and pixelate areas, computed from the base picture's pixels and cached for the page's
// lifetime: the editor repaints everything on each pointer move, and an unchanged effect then
// costs one lookup and one image copy.
import { context2d, newCanvas, type BasePicture, type PictureCanvas } from '../model/base';
import { DEFAULT_WIDTH, markBox, type Mark } from '../model/marks';
import { gaussianBlurRGBA } from './blur';

/** Entries above which a miss empties the cache: bounds the memory while an area is dragged. */
export const EFFECT_CACHE_LIMIT = 80;

export interface EffectBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** "version|kind|x,y,w,h|strength", numbers in their shortest decimal form. */
export function effectKey(version: number, kind: string, box: EffectBox, strength: number): string {
  return `${version}|${kind}|${box.x},${box.y},${box.w},${box.h}|${strength}`;
}

/** A map that is emptied, rather than trimmed, when a new entry would pass the limit. */
export class EffectCache<T> {
  private readonly map = new Map<string, T>();

  get size(): number {
    return this.map.size;
  }

  has(key: string): boolean {
    return this.map.has(key);
  }

  /** The entry under the key, made (and stored) when missing. */
  getOrMake(key: string, make: () => T): T {
    const hit = this.map.get(key);
    if (hit !== undefined) return hit;
    const made = make();
    if (this.map.size > EFFECT_CACHE_LIMIT) this.map.clear();
    this.map.set(key, made);
    return made;
  }

  clear(): void {
    this.map.clear();
  }
}

export interface Effect {
  canvas: PictureCanvas;
  /** Border of extra picture around the box inside the canvas (blur only). */
  margin: number;
}

/** The one cache of the page, shared by every editor view. */
export const effectCache = new EffectCache<Effect>();

/** The box in whole pixels, or null when it is under 2 pixels wide or high. */
export function effectBox(m: Mark): EffectBox | null {
  const b = markBox(m);
  const box = { x: Math.round(b.x), y: Math.round(b.y), w: Math.round(b.w), h: Math.round(b.h) };
  return box.w < 2 || box.h < 2 ? null : box;
}

/** Blur radius or pixelate strength of a width. */
export function effectStrength(width: number | undefined): number {
  return Math.max(2, 2.5 * (width ?? DEFAULT_WIDTH));
}

/** Pixelate block side of a strength. */
export function pixelBlock(strength: number): number {
  return Math.max(4, Math.round(1.6 * strength));
}

/** Blur margin: how much picture around the box the blur reads. */
export function blurMargin(strength: number): number {
  return Math.ceil(strength * 2);
}

let filterWorks: boolean | null = null;

/** Whether this page's canvas applies the "blur()" filter (tried once on a 5 × 1 canvas). */
export function canvasBlurWorks(): boolean {
  if (filterWorks === null) {
    const c = newCanvas(5, 1);
    const ctx = context2d(c, true);
    filterWorks = false;
    if ('filter' in ctx) {
      ctx.filter = 'blur(1px)';
      ctx.fillStyle = '#fff';
      ctx.fillRect(2, 0, 1, 1);
      filterWorks = ctx.getImageData(0, 0, 1, 1).data[3] > 0;
    }
  }
  return filterWorks;
}

function makeBlur(base: BasePicture, box: EffectBox, t: number): Effect {
  const g = blurMargin(t);
  const w = box.w + 2 * g;
  const h = box.h + 2 * g;
  const canvas = newCanvas(w, h);
  const native = canvasBlurWorks();
  const ctx = context2d(canvas, !native);
  if (native) ctx.filter = `blur(${t}px)`;
  // Parts of the source outside the picture stay transparent, so the edge shows through a little.
  ctx.drawImage(base.canvas, box.x - g, box.y - g, w, h, 0, 0, w, h);
  if (!native) {
    const img = ctx.getImageData(0, 0, w, h);
    gaussianBlurRGBA(img.data, w, h, t);
    ctx.putImageData(img, 0, 0);
  }
  return { canvas, margin: g };
}

/** Tests: forget whether the canvas blurs, or pretend it does not. */
export function setCanvasBlurWorks(works: boolean | null): void {
  filterWorks = works;
}

function makePixelate(base: BasePicture, box: EffectBox, t: number): Effect {
  const B = pixelBlock(t);
  const sw = Math.ceil(box.w / B);
  const sh = Math.ceil(box.h / B);
  const small = newCanvas(sw, sh);
  const sctx = context2d(small);
  sctx.imageSmoothingEnabled = true;
  sctx.drawImage(base.canvas, box.x, box.y, box.w, box.h, 0, 0, sw, sh);
  const canvas = newCanvas(box.w, box.h);
  const ctx = context2d(canvas);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(small, 0, 0, sw * B, sh * B);
  return { canvas, margin: 0 };
}

/** The blurred or pixelated copy of an effect mark's area (cached), or null when there is none. */
export function effectCanvas(base: BasePicture, m: Mark): Effect | null {
  if (m.kind !== 'blur' && m.kind !== 'pixelate') return null;
  const box = effectBox(m);
  if (!box) return null;
  const t = effectStrength(m.width);
  const key = effectKey(base.version, m.kind, box, t);
  return effectCache.getOrMake(key, () => (m.kind === 'blur' ? makeBlur(base, box, t) : makePixelate(base, box, t)));
}
