import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EditorSnapshot } from '../history/history';
import type { BasePicture } from '../model/base';
import { filterLater } from './later';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const base = (version: number) => ({ canvas: {}, version }) as unknown as BasePicture;

describe('filterLater', () => {
  it('pushes the filtered base with the marks current when it runs, not those of the request', async () => {
    let current: EditorSnapshot = { base: base(1), shapes: [] };
    const pushed: EditorSnapshot[] = [];
    const done = vi.fn();
    filterLater(
      () => current,
      (b) => base(b.version + 100),
      (s) => pushed.push(s),
      done,
    );
    // A nudge lands in the 20 ms before the filter runs.
    const nudged = [{ id: 1, kind: 'rect', x1: 1, y1: 1, x2: 9, y2: 9 }];
    current = { base: current.base, shapes: nudged };
    await vi.advanceTimersByTimeAsync(19);
    expect(pushed).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(pushed).toHaveLength(1);
    expect(pushed[0].base.version).toBe(101);
    expect(pushed[0].shapes).toBe(nudged);
    expect(done).toHaveBeenCalledWith(null);
  });

  it('reports a failing filter and pushes nothing', async () => {
    const push = vi.fn();
    const done = vi.fn();
    filterLater(
      () => ({ base: base(1), shapes: [] }),
      () => {
        throw new Error('no 2D canvas context');
      },
      push,
      done,
    );
    await vi.advanceTimersByTimeAsync(20);
    expect(push).not.toHaveBeenCalled();
    expect(done.mock.calls[0][0]).toBeInstanceOf(Error);
  });
});
