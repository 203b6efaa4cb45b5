import { describe, expect, it } from 'vitest';
import { fitView, partOnStage, wheelFactor, zoomAt, zoomReadout } from './viewTransform';
import { cropFromDrag, drawTarget } from './gestures';

describe('fitting and zooming', () => {
  it('fits a tall picture at most at 100 %, from the top', () => {
    expect(fitView('fit', 1000, 5000, 1200, 800)).toEqual({ z: 1, ox: 100, oy: 24 });
  });
  it('fits 4000 × 3000 into 1200 × 800 at about 25 %', () => {
    const v = fitView('fit', 4000, 3000, 1200, 800)!;
    expect(v.z).toBeCloseTo(752 / 3000, 6);
    expect(zoomReadout(v.z)).toBe('25%');
  });
  it('at devicePixelRatio 1.5 a small picture fits at 100 % of device pixels', () => {
    const v = fitView('fit', 100, 80, 1200, 800, 1.5)!;
    expect(v.z).toBeCloseTo(2 / 3, 6);
    expect(zoomReadout(v.z, 1.5)).toBe('100%');
  });
  it('does nothing on a stage without size', () => {
    expect(fitView('fit', 10, 10, 0, 800)).toBeNull();
  });
  it('keeps the point under the pointer and stops at 32 and 0.01', () => {
    const v = zoomAt({ z: 2, ox: 10, oy: 20 }, 300, 200, wheelFactor(100));
    expect(zoomReadout(v.z)).toBe('172%');
    expect((300 - v.ox) / v.z).toBeCloseTo((300 - 10) / 2, 9);
    expect((200 - v.oy) / v.z).toBeCloseTo((200 - 20) / 2, 9);
    let w = { z: 1, ox: 0, oy: 0 };
    for (let i = 0; i < 40; i++) w = zoomAt(w, 0, 0, 1.25);
    expect(w.z).toBe(32);
    for (let i = 0; i < 60; i++) w = zoomAt(w, 0, 0, 0.8);
    expect(w.z).toBe(0.01);
  });
});

describe('drawing with Shift and cropping', () => {
  const m = (kind: string) => ({ id: 1, kind, x1: 100, y1: 100, x2: 100, y2: 100 });
  it('snaps a line at 50° to 45° keeping its length', () => {
    const a = (50 * Math.PI) / 180;
    const t = drawTarget(m('line'), { x: 100 + 80 * Math.cos(a), y: 100 + 80 * Math.sin(a) }, true);
    expect(t.x - 100).toBeCloseTo(80 * Math.SQRT1_2, 9);
    expect(t.y - 100).toBeCloseTo(80 * Math.SQRT1_2, 9);
  });
  it('makes a circle from a sideways drag (no vertical move counts as downwards)', () => {
    expect(drawTarget(m('ellipse'), { x: 60, y: 100 }, true)).toEqual({ x: 60, y: 140 });
    expect(drawTarget(m('ellipse'), { x: 60, y: 100 }, false)).toEqual({ x: 60, y: 100 });
  });
  it('keeps a crop inside the picture', () => {
    expect(cropFromDrag({ x: -50, y: -20 }, { x: 70, y: 500 }, 200, 100)).toEqual({ x: 0, y: 0, w: 70, h: 100 });
    expect(cropFromDrag({ x: 300, y: 10 }, { x: 250, y: 20 }, 200, 100)).toEqual({ x: 250, y: 10, w: 0, h: 10 });
  });
});

describe('the part of the picture on the stage', () => {
  it.each<[string, { z: number; ox: number; oy: number }, number, [number, number, number, number] | null]>([
    // A 600 × 12000 picture at 100 % on a 1000 × 800 stage, 24 px from its top.
    ['its top, the margin below the stage', { z: 1, ox: 200, oy: 24 }, 1, [0, 0, 600, 776 + 90]],
    ['scrolled down: the margin above too', { z: 1, ox: 200, oy: -5000 }, 1, [0, 4910, 600, 800 + 180]],
    ['its bottom', { z: 1, ox: 200, oy: -11500 }, 1, [0, 11410, 600, 590]],
    ['at half size', { z: 0.5, ox: 200, oy: 24 }, 1, [0, 0, 600, (776 + 90) * 2]],
    ['at device pixel ratio 2', { z: 0.5, ox: 100, oy: 12 }, 2, [0, 0, 600, 776 + 90]],
    ['off the stage beyond the margin', { z: 1, ox: 200, oy: 900 }, 1, null],
    ['off the stage within the margin', { z: 1, ox: 200, oy: 850 }, 1, [0, 0, 600, 40]],
  ])('%s', (_name, v, dpr, want) => {
    const got = partOnStage(v, dpr, 1000, 800, 600, 12000, 90);
    expect(got && [got.x, got.y, got.w, got.h]).toEqual(want);
  });
});
