import { describe, expect, it } from 'vitest';
import { labelTop, magnifierAt, partToPaint, type Part } from './draw';

describe('partToPaint', () => {
  it.each<[string, Part[], Part | null, Part | null]>([
    ['nothing changed', [], 'cross', null],
    ['only the crosshair moved', ['cross'], 'cross', 'cross'],
    ['only the rest changed', ['rest'], 'rest', 'rest'],
    ['both, first frame: the crosshair first', ['cross', 'rest'], null, 'cross'],
    ['both, after the crosshair: the rest', ['cross', 'rest'], 'cross', 'rest'],
    ['both, after the rest: the crosshair', ['rest', 'cross'], 'rest', 'cross'],
  ])('%s', (_, dirty, last, want) => {
    expect(partToPaint(new Set(dirty), last)).toBe(want);
  });

  it('keeps a steady stream of moves painting both parts in turn, neither starved', () => {
    const painted: Part[] = [];
    let last: Part | null = null;
    for (let frame = 0; frame < 6; frame++) {
      // Every frame another move makes both parts stale again.
      const part = partToPaint(new Set<Part>(['cross', 'rest']), last);
      if (part) painted.push(part);
      last = part;
    }
    expect(painted).toEqual(['cross', 'rest', 'cross', 'rest', 'cross', 'rest']);
  });
});

describe('placement', () => {
  it.each([
    ['above a selection with room', { x: 10, y: 31, w: 50, h: 50 }, 3],
    ['inside a selection at the top edge', { x: 10, y: 30, w: 50, h: 50 }, 36],
    ['inside a selection at the very top', { x: 10, y: 0, w: 50, h: 50 }, 6],
  ])('the size label sits %s', (_, s, top) => {
    expect(labelTop(s)).toBe(top);
  });

  it.each([
    ['right of and below the pointer', 100, 100, { left: 124, top: 124 }],
    ['left of the pointer near the right edge', 700, 100, { left: 550, top: 124 }],
    ['above the pointer near the bottom edge', 100, 500, { left: 124, top: 330 }],
    ['just fitting on both axes', 650, 430, { left: 674, top: 454 }],
    ['one pixel too far on both axes', 651, 431, { left: 501, top: 261 }],
  ])('the magnifier sits %s', (_, mx, my, at) => {
    expect(magnifierAt(mx, my, 800, 600)).toEqual(at);
  });
});
