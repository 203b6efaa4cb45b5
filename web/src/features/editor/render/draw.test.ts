import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTextMeasurer } from '../model/measure';
import type { BasePicture, Context2D } from '../model/base';
import type { Mark } from '../model/marks';
import { contrastInk, drawMark, drawMarks, tailBase, tintColour } from './draw';

type Call = [string, ...unknown[]];

/** A 2D context that records every call with the state it was made in. */
function recorder() {
  const calls: Call[] = [];
  const state: Record<string, unknown> = {
    globalAlpha: 1,
    lineWidth: 1,
    font: '',
    shadowBlur: 0,
    shadowColor: 'rgba(0,0,0,0)',
  };
  const stack: Record<string, unknown>[] = [];
  const ctx = new Proxy(state, {
    get(target, prop: string) {
      if (prop in target) return target[prop];
      return (...args: unknown[]) => {
        if (prop === 'save') stack.push({ ...target });
        if (prop === 'restore') Object.assign(target, stack.pop());
        calls.push([
          prop,
          ...args,
          {
            font: target.font,
            alpha: target.globalAlpha,
            lineWidth: target.lineWidth,
            shadowBlur: target.shadowBlur,
            fill: target.fillStyle,
            stroke: target.strokeStyle,
          },
        ]);
      };
    },
    set(target, prop: string, value) {
      target[prop] = value;
      return true;
    },
  });
  return { ctx: ctx as unknown as Context2D, calls };
}

class FakePath {
  parts: string[] = [];
  rect() {
    this.parts.push('rect');
  }
  ellipse() {
    this.parts.push('ellipse');
  }
  moveTo() {
    this.parts.push('moveTo');
  }
  lineTo() {}
  arcTo() {}
  closePath() {}
}

const base = { canvas: { width: 400, height: 300 }, version: 1 } as unknown as BasePicture;
const mark = (over: Partial<Mark>): Mark => ({
  id: 1,
  kind: 'rect',
  x1: 0,
  y1: 0,
  x2: 0,
  y2: 0,
  color: '#ef4444',
  width: 4,
  ...over,
});

beforeEach(() => {
  setTextMeasurer((t) => t.length * 10);
  (globalThis as Record<string, unknown>).Path2D = FakePath;
});
afterEach(() => setTextMeasurer(null));

describe('colours', () => {
  it.each([
    ['#ef4444', 0.2, 'rgba(239,68,68,0.2)'],
    ['#0B1220', 0.42, 'rgba(11,18,32,0.42)'],
  ])('tintColour(%s, %d)', (c, a, out) => expect(tintColour(c, a)).toBe(out));

  it.each([
    ['#ffffff', '#0B1220'],
    ['#facc15', '#0B1220'],
    ['#ef4444', '#ffffff'],
    ['#0B1220', '#ffffff'],
  ])('contrastInk(%s) is %s', (c, ink) => expect(contrastInk(c)).toBe(ink));
});

describe('drawMarks', () => {
  it('draws the base, then the dimming, then the other marks in list order; flat spotlights dim nothing', () => {
    const { ctx, calls } = recorder();
    drawMarks(ctx, base, [
      mark({ id: 1, kind: 'line', x2: 10, y2: 10 }),
      mark({ id: 2, kind: 'spotlight', x1: 10, y1: 10, x2: 50, y2: 40 }),
      mark({ id: 3, kind: 'spotlight', x1: 10, y1: 10, x2: 10, y2: 40 }),
      mark({ id: 4, kind: 'step', x1: 5, y1: 5, x2: 5, y2: 5, n: 7 }),
    ]);
    const names = calls
      .map((c) => c[0])
      .filter((n) => ['drawImage', 'clip', 'fillRect', 'stroke', 'fillText'].includes(n));
    expect(names).toEqual(['drawImage', 'clip', 'fillRect', 'stroke', 'stroke', 'fillText']);
    const clips = calls.filter((c) => c[0] === 'clip');
    expect(clips[0][2]).toBe('evenodd');
    expect(calls.find((c) => c[0] === 'fillRect')!.at(-1)).toMatchObject({ fill: 'rgba(6,10,18,.58)' });
  });

  it('dims once for two spotlights, clipping both holes', () => {
    const { ctx, calls } = recorder();
    drawMarks(ctx, base, [
      mark({ id: 1, kind: 'spotlight', x1: 10, y1: 10, x2: 50, y2: 40 }),
      mark({ id: 2, kind: 'spotlight', x1: 100, y1: 10, x2: 150, y2: 40, oval: true }),
    ]);
    expect(calls.filter((c) => c[0] === 'clip').map((c) => (c[1] as FakePath).parts)).toEqual([
      ['rect', 'moveTo'],
      ['rect', 'ellipse'],
    ]);
    expect(calls.filter((c) => c[0] === 'fillRect')).toHaveLength(1);
  });
});

describe('drawMark', () => {
  it('draws a step of size 34 with a ring 1.7 wide and its number at 20 pixels (1 when absent)', () => {
    const { ctx, calls } = recorder();
    drawMark(ctx, mark({ kind: 'step', x1: 50, y1: 60, x2: 50, y2: 60, size: 34, bold: true }), base);
    const arcs = calls.filter((c) => c[0] === 'arc');
    expect(arcs[0][3]).toBe(17);
    expect(arcs[1][3]).toBeCloseTo(17 - 0.85);
    const ring = calls.find((c) => c[0] === 'stroke')!.at(-1) as { lineWidth: number };
    expect(ring).toMatchObject({ stroke: '#fff', shadowBlur: 0 });
    expect(ring.lineWidth).toBeCloseTo(1.7);
    const text = calls.find((c) => c[0] === 'fillText')!;
    expect(text.slice(1, 3)).toEqual(['1', 50]);
    expect(text[3]).toBeCloseTo(60 + 0.85);
    expect((text.at(-1) as { font: string }).font).toMatch(/^800 20px /);
  });

  it.each([
    [0.05, 0.1],
    [0.5, 0.5],
    [1, 1],
    [undefined, 1],
  ])('draws alpha %s at opacity %s', (alpha, drawn) => {
    const { ctx, calls } = recorder();
    drawMark(ctx, mark({ kind: 'line', x2: 10, y2: 10, alpha }), base);
    expect(calls.find((c) => c[0] === 'stroke')!.at(-1)).toMatchObject({ alpha: drawn });
  });

  it.each([
    [
      'standard',
      [
        [0, 0],
        [0, 0],
      ],
    ],
    [
      'open',
      [
        [0, 0],
        [5, 0],
      ],
    ],
  ])('an arrow shorter than its head with head %s: shaft %j', (head, shaft) => {
    const { ctx, calls } = recorder();
    drawMark(ctx, mark({ kind: 'arrow', x2: 5, y2: 0, head }), base);
    const pts = calls
      .filter((c) => c[0] === 'moveTo' || c[0] === 'lineTo')
      .slice(0, 2)
      .map((c) => [c[1], c[2]]);
    expect(pts).toEqual(shaft);
  });

  it('bends a curved arrow without its own control point to (50, 22) for a rightward arrow', () => {
    const { ctx, calls } = recorder();
    drawMark(ctx, mark({ kind: 'arrow', x2: 100, y2: 0, head: 'curved' }), base);
    expect(calls.find((c) => c[0] === 'quadraticCurveTo')!.slice(1, 3)).toEqual([50, 22]);
  });

  it('outlines a solid box only when it casts a shadow', () => {
    for (const shadow of [false, true]) {
      const { ctx, calls } = recorder();
      drawMark(ctx, mark({ x1: 10, y1: 10, x2: 50, y2: 50, fill: 'solid', shadow }), base);
      expect(calls.filter((c) => c[0] === 'stroke')).toHaveLength(shadow ? 1 : 0);
      expect(calls.filter((c) => c[0] === 'fill')).toHaveLength(1);
    }
  });
});

describe('callout tail base', () => {
  it.each([
    [{ x: 200, y: 200 }, 'bottom'],
    [{ x: -100, y: -100 }, 'top'],
    [{ x: 300, y: 50 }, 'right'],
    [{ x: -10, y: 40 }, 'left'],
    [{ x: 50, y: 50 }, 'bottom'],
  ])('faces the tip at %j from the %s side', (tip, side) => {
    expect(tailBase({ x: 0, y: 0, w: 100, h: 100 }, tip, 28).side).toBe(side);
  });

  it('keeps the base clear of the corners', () => {
    const b = tailBase({ x: 0, y: 0, w: 100, h: 50 }, { x: 150, y: 300 }, 28);
    // k = 9, half 14: the centre stays at most 100 − 9 − 14.
    expect(b).toEqual({ side: 'bottom', half: 14, centre: 77 });
  });
});
