import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTextMeasurer } from '../model/measure';
import { markBounds, type Mark } from '../model/marks';
import {
  EffectCache,
  EFFECT_CACHE_LIMIT,
  effectBox,
  effectKey,
  effectStrength,
  pixelBlock,
  blurMargin,
} from '../render/effects';
import {
  HISTORY_LIMIT,
  currentSnapshot,
  newHistory,
  pushMarks,
  pushSnapshot,
  redo,
  undo,
  type EditorSnapshot,
} from '../history/history';
import type { BasePicture } from '../model/base';
import {
  HANDLE_CURSORS,
  TOOL_TABLE,
  bendHandlePoint,
  dragHandle,
  keyLabel,
  markHandles,
  scaleMark,
  toolForKey,
} from './tools';
import { MARKS_CLIPBOARD_KEY, copyMarks, pasteMarks, readMarksClipboard } from './clipboard';

beforeEach(() => setTextMeasurer((text) => text.length * 10));
afterEach(() => setTextMeasurer(null));

const mark = (over: Partial<Mark>): Mark => ({ id: 1, kind: 'rect', x1: 0, y1: 0, x2: 0, y2: 0, ...over });

class MemoryStorage {
  items = new Map<string, string>();
  getItem(k: string) {
    return this.items.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.items.set(k, v);
  }
}

describe('tools', () => {
  it('has fourteen tools with their keys, picked in either case', () => {
    expect(TOOL_TABLE.map((t) => t.key).join('')).toBe('VREALPHTKNSBXC');
    expect(toolForKey('k')?.id).toBe('callout');
    expect(toolForKey('q')).toBeUndefined();
  });

  it.each([
    ['CommandOrControl+Shift+2', 'Ctrl+Shift+2'],
    ['CommandOrControl + Shift + 3', 'Ctrl+Shift+3'],
    ['Ctrl+V', 'Ctrl+V'],
    ['PrintScreen', 'PrintScreen'],
  ])('keyLabel(%j) is %j', (k, shown) => expect(keyLabel(k)).toBe(shown));
});

describe('handles', () => {
  it('of a box are eight in order, a callout adds its tail, a curved arrow its bend', () => {
    const box = markHandles(mark({ x1: 10, y1: 20, x2: 110, y2: 70 }));
    expect(box.map((h) => `${h.name}@${h.x},${h.y}`)).toEqual([
      'nw@10,20',
      'n@60,20',
      'ne@110,20',
      'e@110,45',
      'se@110,70',
      's@60,70',
      'sw@10,70',
      'w@10,45',
    ]);
    expect(markHandles(mark({ kind: 'callout', x2: 100, y2: 40 })).at(-1)).toEqual({ name: 'tail', x: 25, y: 76 });
    const arrow = mark({ kind: 'arrow', head: 'curved', x2: 100, y2: 0 });
    expect(markHandles(arrow).map((h) => h.name)).toEqual(['p1', 'p2', 'bend']);
    expect(bendHandlePoint(arrow)).toEqual({ x: 50, y: 11 });
    expect(HANDLE_CURSORS.ne).toBe('nesw-resize');
    expect(HANDLE_CURSORS.tail).toBe('grab');
  });

  it('drag box edges, which may cross', () => {
    const r = dragHandle(mark({ x1: 10, y1: 10, x2: 50, y2: 50 }), 'se', { x: 0, y: 5 });
    expect([r.x1, r.y1, r.x2, r.y2]).toEqual([10, 10, 0, 5]);
    const w = dragHandle(mark({ x1: 50, y1: 50, x2: 10, y2: 10 }), 'w', { x: 30, y: 999 });
    expect([w.x1, w.y1, w.x2, w.y2]).toEqual([30, 10, 50, 50]);
  });

  it('bend the curve so that its middle follows the pointer', () => {
    const a = dragHandle(mark({ kind: 'arrow', head: 'curved', x2: 100, y2: 0 }), 'bend', { x: 50, y: -30 });
    expect(bendHandlePoint(a)).toEqual({ x: 50, y: -30 });
  });

  it('keep the tail tip of a callout without its own tail where it was', () => {
    const c = mark({ kind: 'callout', x2: 100, y2: 40 });
    const d = dragHandle(c, 'se', { x: 200, y: 100 });
    expect([d.tx, d.ty, d.x2, d.y2]).toEqual([25, 76, 200, 100]);
  });

  it('scale a text mark from its opposite edge, never narrower than 6', () => {
    const t = mark({ kind: 'text', x1: 100, y1: 100, x2: 100, y2: 100, text: 'abcd', size: 20, look: 'plain' });
    const b = markBounds(t); // 100, 100, 40 × 25
    const s = scaleMark(t, 'w', { x: 500, y: 0 });
    const f = 6 / 40;
    expect(s.size).toBeCloseTo(Math.max(6, 20 * f));
    expect(s.x1).toBeCloseTo(b.x + b.w - b.w * f);
    // Its right edge stays: the new bounds at the new size end where the old ones did.
    const nb = markBounds(s);
    expect(nb.x).toBeCloseTo(b.x + b.w - b.w * f);
  });

  it.each([
    ['e', { x: 50 + 17 * 2 + 17, y: 50 }, 68, [50 - 17 + 34, 50 - 17 + 34]],
    ['n', { x: 50, y: 50 + 17 - 68 }, 68, [50 - 17 + 34, 50 + 17 - 34]],
    ['se', { x: 33 + 102, y: 33 + 102 }, 102, [50 - 17 + 51, 50 - 17 + 51]],
  ])('scale a step by its %s handle', (h, p, size, centre) => {
    const st = mark({ kind: 'step', x1: 50, y1: 50, x2: 50, y2: 50, size: 34 });
    const s = scaleMark(st, h, p);
    expect(s.size).toBeCloseTo(size);
    expect([s.x1, s.y1]).toEqual(centre);
    expect([s.x2, s.y2]).toEqual(centre);
  });

  it('stretch a pen stroke freely and keep its width', () => {
    const p = mark({ kind: 'pen', pts: [0, 0, 10, 20], width: 3 });
    const s = dragHandle(p, 'se', { x: 20, y: 30 });
    expect(s.pts).toEqual([0, 0, 20, 30]);
    expect(s.width).toBe(3);
  });
});

describe('the marks clipboard', () => {
  const a = mark({ id: 4, x1: 100, y1: 100, x2: 200, y2: 150, width: 4 });
  const b = mark({ id: 5, kind: 'step', x1: 300, y1: 50, x2: 300, y2: 50, n: 1, size: 34, width: 4 });

  it('copies the selected mark, or all, and words the notice', () => {
    const st = new MemoryStorage();
    expect(copyMarks(st, [], null, true, 10, 10)).toEqual({
      notice: 'There are no marks on this picture yet.',
      count: null,
    });
    expect(st.items.size).toBe(0);
    expect(copyMarks(st, [a, b], 5, false, 1000, 500)).toEqual({
      notice: 'Mark copied. Paste it on any picture with Ctrl+V.',
      count: 1,
    });
    expect(JSON.parse(st.items.get(MARKS_CLIPBOARD_KEY)!).shapes[0].id).toBe(5);
    expect(copyMarks(st, [a, b], 5, true, 1000, 500).notice).toBe(
      '2 marks copied. Paste them on any picture with Ctrl+V.',
    );
    expect(copyMarks(st, [a, b], null, false, 1000, 500).count).toBe(2);
  });

  it('keeps the old clipboard and says so when the storage refuses', () => {
    const full = {
      setItem: () => {
        throw new Error('quota exceeded');
      },
    };
    expect(copyMarks(full, [a], null, true, 10, 10)).toEqual({ notice: 'Error: quota exceeded', count: null });
  });

  it.each([
    [null],
    ['not json'],
    ['{"w":10,"h":10,"shapes":[]}'],
    ['{"w":0,"h":10,"shapes":[{"id":1,"kind":"rect","x1":0,"y1":0,"x2":1,"y2":1}]}'],
    ['{"shapes":[{"id":1,"kind":"rect","x1":0,"y1":0,"x2":1,"y2":1}]}'],
  ])('does not count %j', (text) => {
    const st = new MemoryStorage();
    if (text !== null) st.setItem(MARKS_CLIPBOARD_KEY, text);
    expect(readMarksClipboard(st)).toBeNull();
  });

  it.each([
    ['onto twice the width', 1000, 500, 2000, 500, [200, 100], 4],
    ['onto half the size', 1000, 500, 500, 250, [50, 50], 2],
    ['onto the same size at mark scale 1', 1000, 500, 1000, 500, [116, 116], 4],
    ['onto the same size at mark scale 2', 2000, 1500, 2000, 1500, [132, 132], 4],
  ])('pastes %s', (_n, cw, ch, W, H, at, width) => {
    const r = pasteMarks({ w: cw, h: ch, shapes: [a, b] }, [], W, H, 10);
    expect([r.pasted[0].x1, r.pasted[0].y1]).toEqual(at);
    expect(r.pasted[0].width).toBe(width);
    expect(r.pasted.map((m) => m.id)).toEqual([10, 11]);
  });

  it('renumbers pasted steps on, gives new ids and selects a single pasted mark', () => {
    const own = [1, 2, 3].map((n) => mark({ id: n, kind: 'step', n }));
    const clip = { w: 100, h: 100, shapes: [mark({ id: 1, kind: 'step', n: 1 }), mark({ id: 2, kind: 'step', n: 2 })] };
    const r = pasteMarks(clip, own, 100, 100, 4);
    expect(r.pasted.map((m) => [m.id, m.n])).toEqual([
      [4, 4],
      [5, 5],
    ]);
    expect(r.nextId).toBe(6);
    expect(r.selectedId).toBeNull();
    expect(r.shapes).toHaveLength(5);
    expect(pasteMarks(clip, [], 100, 100, 1).pasted.map((m) => m.n)).toEqual([1, 2]);
    const one = pasteMarks({ ...clip, shapes: [a] }, own, 100, 100, 9);
    expect(one.selectedId).toBe(9);
  });
});

describe('history', () => {
  const base = { canvas: {} as HTMLCanvasElement, version: 1 } as BasePicture;
  const snap = (i: number): EditorSnapshot => ({ base, shapes: [mark({ id: i })] });

  it('keeps 80 entries: after 80 pushes the loaded one is gone and 79 undo steps remain', () => {
    let h = newHistory(snap(0));
    for (let i = 1; i <= 80; i++) h = pushSnapshot(h, snap(i))!;
    expect(h.stack).toHaveLength(HISTORY_LIMIT);
    expect(h.index).toBe(79);
    for (let i = 0; i < 100; i++) h = undo(h)!;
    expect(h.index).toBe(0);
    expect(currentSnapshot(h)!.shapes[0].id).toBe(1);
  });

  it('drops the redo entries on a new action; undo and redo stop at the ends', () => {
    let h = newHistory(snap(0));
    h = pushSnapshot(h, snap(1))!;
    h = pushSnapshot(h, snap(2))!;
    h = undo(undo(h))!;
    expect(undo(h)).toBe(h);
    h = redo(h)!;
    h = pushMarks(h, [mark({ id: 9 })])!;
    expect(h.stack.map((s) => s.shapes[0].id)).toEqual([0, 1, 9]);
    expect(redo(h)).toBe(h);
    expect(currentSnapshot(h)!.base).toBe(base);
    expect(pushSnapshot(null, snap(1))).toBeNull();
  });
});

describe('the effect cache', () => {
  it.each([
    [3, 'blur', { x: 10, y: 20, w: 100, h: 50 }, 10, '3|blur|10,20,100,50|10'],
    [12, 'pixelate', { x: -4, y: 0, w: 2, h: 2 }, 2.5, '12|pixelate|-4,0,2,2|2.5'],
  ])('key of version %i %s', (v, kind, box, t, key) => expect(effectKey(v, kind, box, t)).toBe(key));

  it('takes boxes to whole pixels and skips those under 2', () => {
    expect(effectBox(mark({ kind: 'blur', x1: 10.4, y1: 5, x2: 12.4, y2: 7 }))).toEqual({ x: 10, y: 5, w: 2, h: 2 });
    expect(effectBox(mark({ kind: 'blur', x1: 0, y1: 0, x2: 1.4, y2: 50 }))).toBeNull();
  });

  it.each([
    [4, 10, 20, 16],
    [1, 2.5, 5, 4],
    [0, 2, 4, 4],
  ])('width %i: strength %d, blur margin %i, pixel block %i', (w, t, g, B) => {
    expect(effectStrength(w)).toBe(t);
    expect(blurMargin(t)).toBe(g);
    expect(pixelBlock(t)).toBe(B);
  });

  it('makes each entry once and empties itself when a miss finds more than 80', () => {
    const cache = new EffectCache<number>();
    let made = 0;
    for (let i = 0; i < EFFECT_CACHE_LIMIT + 1; i++) cache.getOrMake(`k${i}`, () => ++made);
    expect(cache.size).toBe(81);
    cache.getOrMake('k0', () => ++made);
    expect(made).toBe(81);
    cache.getOrMake('new', () => ++made);
    expect(cache.size).toBe(1);
    expect(cache.has('new')).toBe(true);
  });
});
