import { describe, expect, it } from 'vitest';
import { pressDown, pressMove, pressUp, type Press } from './press';

/** Runs a press at (100, 100), moves to each point, releases; answers drags started and whether it expands. */
function gesture(moves: [number, number][], button = 0) {
  let p: Press | null = pressDown(null, button, 100, 100);
  let drags = 0;
  for (const [x, y] of moves) {
    const next = pressMove(p, x, y);
    p = next.pending;
    if (next.startDrag) drags++;
  }
  return { drags, expand: pressUp(p, button) };
}

describe('small icon pointer', () => {
  it.each([
    ['no movement is a click', [] as [number, number][], { drags: 0, expand: true }],
    ['2 right and 2 down (4 px) is still a click', [[102, 102]] as [number, number][], { drags: 0, expand: true }],
    [
      '3 right and 2 down (5 px) drags, and the release calls nothing',
      [[103, 102]] as [number, number][],
      { drags: 1, expand: false },
    ],
    [
      'a drag starts once per press',
      [
        [110, 100],
        [130, 100],
        [90, 90],
      ] as [number, number][],
      { drags: 1, expand: false },
    ],
    [
      'back and forth within 4 px',
      [
        [98, 100],
        [101, 103],
        [100, 100],
      ] as [number, number][],
      { drags: 0, expand: true },
    ],
  ])('%s', (_name, moves, want) => expect(gesture(moves)).toEqual(want));

  it('a right-button press and release neither expands nor drags', () => {
    expect(gesture([[120, 120]], 2)).toEqual({ drags: 0, expand: false });
  });

  it('a release with no press pending calls nothing', () => {
    expect(pressUp(null, 0)).toBe(false);
  });

  it('a secondary press keeps the pending primary press', () => {
    const p = pressDown(null, 0, 5, 5);
    expect(pressDown(p, 2, 50, 50)).toBe(p);
  });

  it('a press left dragging (the release went to the window system) is replaced by the next press', () => {
    const dragging = pressMove(pressDown(null, 0, 0, 0), 20, 0).pending;
    const fresh = pressDown(dragging, 0, 40, 40);
    expect(fresh).toEqual({ x: 40, y: 40, dragging: false });
    expect(pressUp(fresh, 0)).toBe(true);
  });
});
