import { describe, expect, it } from 'vitest';
import { pressDown, pressMove, pressUp, type Press } from './press';

/**
 * Runs a press at (100, 100), moves to each point, releases where the last move ended (or at
 * `release`); answers the drags started and whether it expands.
 */
function gesture(moves: [number, number][], button = 0, release?: [number, number]) {
  let p: Press | null = pressDown(null, button, 100, 100);
  let drags = 0;
  for (const [x, y] of moves) {
    const next = pressMove(p, x, y);
    p = next.pending;
    if (next.startDrag) drags++;
  }
  const [rx, ry] = release ?? moves[moves.length - 1] ?? [100, 100];
  const up = pressUp(p, button, rx, ry);
  if (up === 'drag') drags++;
  return { drags, expand: up === 'expand' };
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

  it.each([
    ['a flick whose moves never reached the page drags once, at the release', [] as [number, number][], [140, 130]],
    ['a release 3 right and 2 down of the press drags', [] as [number, number][], [103, 102]],
    ['a move within 4 px, then a release past it, drags', [[102, 101]] as [number, number][], [120, 100]],
  ])('%s', (_name, moves, release) =>
    expect(gesture(moves, 0, release as [number, number])).toEqual({ drags: 1, expand: false }),
  );

  it('a release 2 right and 2 down of the press, with no move seen, is a click', () => {
    expect(gesture([], 0, [102, 102])).toEqual({ drags: 0, expand: true });
  });

  it('a right-button press and release neither expands nor drags', () => {
    expect(gesture([[120, 120]], 2)).toEqual({ drags: 0, expand: false });
  });

  it('a release with no press pending calls nothing', () => {
    expect(pressUp(null, 0, 0, 0)).toBe(null);
  });

  it('a secondary press keeps the pending primary press', () => {
    const p = pressDown(null, 0, 5, 5);
    expect(pressDown(p, 2, 50, 50)).toBe(p);
  });

  it('a press left dragging (the release went to the window system) is replaced by the next press', () => {
    const dragging = pressMove(pressDown(null, 0, 0, 0), 20, 0).pending;
    const fresh = pressDown(dragging, 0, 40, 40);
    expect(fresh).toEqual({ x: 40, y: 40, dragging: false });
    expect(pressUp(fresh, 0, 40, 40)).toBe('expand');
  });
});
