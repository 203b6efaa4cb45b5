import { describe, expect, it } from 'vitest';
import { boxSizes, gaussianBlurRGBA } from './blur';

describe('the fallback blur', () => {
  it.each([
    [10, [19, 19, 21]],
    [2.5, [5, 5, 5]],
    [2, [3, 3, 5]],
  ])('uses three boxes approximating sigma %d', (sigma, sizes) => {
    expect(boxSizes(sigma)).toEqual(sizes);
    // The variance of the three boxes matches the Gaussian's.
    const variance = sizes.reduce((v, n) => v + (n * n - 1) / 12, 0);
    expect(Math.abs(variance - sigma * sigma) / (sigma * sigma)).toBeLessThan(0.2);
  });

  it('keeps a flat picture flat and fades transparent edges without darkening them', () => {
    const w = 40,
      h = 10;
    const px = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y++)
      for (let x = 0; x < w; x++) {
        const i = 4 * (y * w + x);
        if (x < 20) px.set([200, 40, 10, 255], i);
      }
    gaussianBlurRGBA(px, w, h, 2.5);
    const at = (x: number, y: number) => Array.from(px.slice(4 * (y * w + x), 4 * (y * w + x) + 4));
    expect(at(20, 5)[3]).toBeGreaterThan(60);
    expect(at(20, 5)[3]).toBeLessThan(200);
    expect(at(20, 5).slice(0, 3)).toEqual([200, 40, 10]);
    expect(at(25, 5).slice(0, 3)).toEqual([200, 40, 10]);
    expect(at(38, 5)[3]).toBe(0);
  });

  it('spreads a point over about its standard deviation', () => {
    const w = 41,
      h = 1;
    const px = new Uint8ClampedArray(w * 4);
    for (let x = 0; x < w; x++) px.set([0, 0, 0, 255], 4 * x);
    px.set([255, 255, 255, 255], 4 * 20);
    gaussianBlurRGBA(px, w, h, 3);
    const v = (x: number) => px[4 * x];
    expect(v(20)).toBeGreaterThan(v(23));
    expect(v(23)).toBeGreaterThan(v(26));
    expect(v(35)).toBe(0);
  });
});
