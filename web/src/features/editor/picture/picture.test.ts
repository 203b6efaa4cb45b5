import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTextMeasurer } from '../model/measure';
import { textBox, type Mark } from '../model/marks';
import { cropRect, mapMarks, resizeFromAnswer, turnGeometry } from './transforms';
import { applyBand, bandRows, filterPixels, filterTable, histPoint, luma, sampleBand, type FilterMode } from './filter';

beforeEach(() => setTextMeasurer((text) => text.length * 10));
afterEach(() => setTextMeasurer(null));

const W = 400;
const H = 300;
const step: Mark = { id: 1, kind: 'step', x1: 10, y1: 20, x2: 10, y2: 20, size: 34 };
const text: Mark = { id: 2, kind: 'text', x1: 50, y1: 60, x2: 50, y2: 60, text: 'abc', size: 20, look: 'badge' };
const arrow: Mark = { id: 3, kind: 'arrow', x1: 0, y1: 0, x2: 100, y2: 50, bx: 40, by: 10, width: 4, pts: [1, 2] };

function turn(marks: Mark[], value: string, w: number, h: number) {
  const g = turnGeometry(value, w, h);
  return { marks: mapMarks(marks, g.map), w: g.w, h: g.h };
}

describe('mapMarks under turns and flips', () => {
  it.each([
    ['rotR', 300, 400, [280, 10]],
    ['rotL', 300, 400, [20, 390]],
    ['flipH', 400, 300, [390, 20]],
    ['flipV', 400, 300, [10, 280]],
    ['anything else', 400, 300, [10, 280]],
  ])('%s puts a step at (10, 20) of 400 × 300 on %i × %i at %j', (value, w, h, at) => {
    const r = turn([step], value, W, H);
    expect([r.w, r.h]).toEqual([w, h]);
    expect([r.marks[0].x1, r.marks[0].y1]).toEqual(at);
    expect(r.marks[0].size).toBe(34);
  });

  // A text box that is not square lands elsewhere after a turn and its reverse (its letters stay
  // upright, so the box does not turn with the picture); four equal turns bring it back.
  it.each<[Mark[], string[]]>([
    [
      [step, text, arrow],
      ['rotR', 'rotR', 'rotR', 'rotR'],
    ],
    [
      [step, text, arrow],
      ['rotL', 'rotL', 'rotL', 'rotL'],
    ],
    [
      [step, arrow],
      ['rotR', 'rotL'],
    ],
    [
      [step, arrow],
      ['rotL', 'rotR'],
    ],
    [
      [step, text, arrow],
      ['flipH', 'flipH'],
    ],
    [
      [step, text, arrow],
      ['flipV', 'flipV'],
    ],
  ])('%#: turns and their reverse give back the first positions', (marks, values) => {
    let cur = { marks, w: W, h: H };
    for (const v of values) cur = turn(cur.marks, v, cur.w, cur.h);
    expect([cur.w, cur.h]).toEqual([W, H]);
    for (const [i, m] of cur.marks.entries()) {
      const o = marks[i];
      for (const k of ['x1', 'y1', 'x2', 'y2', 'bx', 'by'] as const)
        if (o[k] !== undefined) expect(m[k]).toBeCloseTo(o[k]);
      expect(m.pts).toEqual(o.pts);
    }
  });

  it('keeps text upright: the box top-left moves to the top-left of the turned box', () => {
    const box = textBox(text); // 43, 53, 30 + 14, 25 + 14
    const r = turn([text], 'rotR', W, H).marks[0];
    // The turned box spans x from 300 − (53 + 39) to 300 − 53, y from 43 to 43 + 44.
    expect([r.x1, r.y1]).toEqual([H - (box.y + box.h) + 7, box.x + 7]);
    expect([r.x2, r.y2]).toEqual([r.x1, r.y1]);
  });

  it('maps a pen stroke pair by pair and leaves absent bend and tail points absent', () => {
    const r = turn([{ id: 4, kind: 'pen', x1: 1, y1: 2, x2: 1, y2: 2, pts: [1, 2, 3, 4] }], 'flipH', W, H).marks[0];
    expect(r.pts).toEqual([399, 2, 397, 4]);
    expect('bx' in r || 'tx' in r).toBe(false);
  });

  it('scales widths and sizes with k, never below 1 and 6', () => {
    const marks: Mark[] = [
      { id: 1, kind: 'rect', x1: 10, y1: 10, x2: 20, y2: 20, width: 4, size: 28 },
      { id: 2, kind: 'rect', x1: 0, y1: 0, x2: 4, y2: 4, width: 1, size: 8 },
      { id: 3, kind: 'rect', x1: 0, y1: 0, x2: 4, y2: 4, size: 0 },
    ];
    const r = mapMarks(marks, (x, y) => ({ x: x / 2, y: y / 2 }), 0.5);
    expect([r[0].x1, r[0].width, r[0].size]).toEqual([5, 2, 14]);
    expect([r[1].width, r[1].size]).toEqual([1, 6]);
    expect(r[2].size).toBe(0);
    expect('width' in r[2]).toBe(false);
  });
});

describe('the resize request', () => {
  it.each([
    ['50%', 1000, 600, { w: 500, h: 300 }],
    ['  50 %  ', 1000, 600, { w: 500, h: 300 }],
    ['33%', 1001, 600, { w: 330, h: 198 }],
    ['800px', 1000, 600, { w: 800, h: 480 }],
    ['12.7', 1000, 600, { w: 12, h: 7 }],
    ['32000', 1000, 600, { w: 32000, h: 19200 }],
    ['1', 3, 1, { w: 1, h: 1 }],
    ['0', 1000, 600, null],
    ['-5', 1000, 600, null],
    ['abc', 1000, 600, null],
    ['32001', 1000, 600, null],
    ['', 1000, 600, null],
    [null, 1000, 600, null],
    ['0%', 1000, 600, null],
    ['x%', 1000, 600, null],
  ])('%j on %i × %i gives %j', (answer, w, h, out) => expect(resizeFromAnswer(answer, w, h)).toEqual(out));
});

describe('cropRect', () => {
  it.each([
    [[10.4, 10.6, 100.5, 50.2], { x: 10, y: 11, w: 101, h: 50 }],
    [[-20, -5, 100, 100], { x: 0, y: 0, w: 100, h: 100 }],
    [[350, 250, 100, 100], { x: 350, y: 250, w: 50, h: 50 }],
  ])('%j', (r, out) => expect(cropRect(W, H, r[0], r[1], r[2], r[3])).toEqual(out));
});

function picture(pixels: number[][]): Uint8ClampedArray {
  return new Uint8ClampedArray(pixels.flatMap(([r, g, b]) => [r, g, b, 200]));
}

describe('the filter kernel', () => {
  it('gray gives R = G = B = (77R + 150G + 29B) >> 8 whatever the histogram', () => {
    const src = [
      [255, 0, 0],
      [0, 255, 0],
      [0, 0, 255],
      [10, 200, 90],
      [255, 255, 255],
    ];
    const px = picture(src);
    filterPixels(px, 5, 1, 'gray');
    for (const [i, [r, g, b]] of src.entries()) {
      const y = luma(r, g, b);
      expect(Array.from(px.slice(4 * i, 4 * i + 4))).toEqual([y, y, y, 200]);
    }
  });

  it.each(['auto', 'document', 'bw'] as FilterMode[])('%s turns a picture of one grey level black', (mode) => {
    const px = picture(Array.from({ length: 20 }, () => [128, 128, 128]));
    filterPixels(px, 5, 4, mode);
    for (let i = 0; i < px.length; i += 4) expect(Array.from(px.slice(i, i + 4))).toEqual([0, 0, 0, 200]);
  });

  it('bw makes every pixel black or white, a table value of exactly 150 black', () => {
    const hist = new Uint32Array(256);
    hist[0] = 50;
    hist[250] = 50;
    const table = filterTable('bw', hist, 100);
    // low = 0, high = max(20, round(0.96 × 250)) = 240: T[v] = v × 255 / 240.
    const v150 = table.indexOf(150);
    expect(v150).toBeGreaterThan(0);
    const grey = (v: number) => [v, v, v];
    const px = picture([grey(v150), grey(v150 + 1), grey(3), grey(250), [200, 10, 60]]);
    applyBand(px, 'bw', table);
    expect(Array.from(px.filter((_, i) => i % 4 === 0))).toEqual([0, 255, 0, 255, 0]);
    expect(px.every((v, i) => i % 4 === 3 || v === 0 || v === 255)).toBe(true);
  });

  it('auto stretches each channel through the luminance table', () => {
    const hist = new Uint32Array(256);
    hist[50] = 1;
    hist[150] = 1;
    const table = filterTable('auto', hist, 2);
    expect([table[50], table[100], table[150], table[200]]).toEqual([0, 128, 255, 255]);
  });

  it('document darkens the middle tones with a gamma of 1.25', () => {
    const hist = new Uint32Array(256);
    hist[0] = 10;
    hist[200] = 90;
    const table = filterTable('document', hist, 100);
    // low 0, high max(20, 192): the middle 96 is 127.5 before the gamma.
    expect(table[96]).toBe(Math.round(255 * 0.5 ** 1.25));
    expect(table[192]).toBe(255);
  });

  it('counts every 7th pixel of each band afresh', () => {
    const hist = new Uint32Array(256);
    const band = picture(Array.from({ length: 30 }, () => [0, 0, 0]));
    expect(sampleBand(band, hist)).toBe(5);
    expect(hist[0]).toBe(5);
    expect(bandRows(4000)).toBe(1000);
    expect(bandRows(5_000_000)).toBe(1);
  });

  it('takes the p-point as the first bucket reaching n × p, else 255', () => {
    const hist = new Uint32Array(256);
    hist[10] = 1;
    hist[20] = 3;
    expect(histPoint(hist, 4, 0.25)).toBe(10);
    expect(histPoint(hist, 4, 0.26)).toBe(20);
    expect(histPoint(hist, 4, 2)).toBe(255);
  });
});
