import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  DEFAULT_EDITOR_STYLE,
  calloutTail,
  committedText,
  createMark,
  restyleMark,
  tooSmallToKeep,
  editorStyle,
  fitCallout,
  markBounds,
  markFont,
  markScale,
  moveMark,
  newMarkStyle,
  nextMarkId,
  nextStepNumber,
  releaseCallout,
  textBox,
  textLook,
  type Mark,
} from './marks';
import { setTextMeasurer, wrapText } from './measure';
import { loadProject, projectText } from './project';
import { hitMark } from './hit';

// Every character is half the font's pixel size wide: easy to reason about, font-aware.
function fakeMeasurer(text: string, font: string): number {
  const px = Number(/(\d+(?:\.\d+)?)px/.exec(font)?.[1] ?? 10);
  return text.length * px * 0.5;
}

beforeEach(() => setTextMeasurer(fakeMeasurer));
afterEach(() => setTextMeasurer(null));

const mark = (over: Partial<Mark>): Mark => ({ id: 1, kind: 'rect', x1: 0, y1: 0, x2: 0, y2: 0, ...over });

describe('markScale', () => {
  it.each([
    [1920, 1080, 1],
    [1349, 5000, 1],
    [1350, 1350, 2],
    [2249, 3000, 2],
    [2250, 2250, 3],
    [4000, 3000, 3],
    [10, 10, 1],
  ])('%i × %i gives %i', (w, h, k) => expect(markScale(w, h)).toBe(k));

  it('gives a default arrow width 12 on 4000 × 3000 and 4 on 1920 × 1080', () => {
    expect(newMarkStyle('arrow', DEFAULT_EDITOR_STYLE, markScale(4000, 3000)).width).toBe(12);
    expect(newMarkStyle('arrow', DEFAULT_EDITOR_STYLE, markScale(1920, 1080)).width).toBe(4);
  });
});

describe('new marks', () => {
  it('take head, look and oval only for their kinds, and a step size of max(28, 1.25 × fontSize)', () => {
    const s = { ...DEFAULT_EDITOR_STYLE, oval: true };
    expect(newMarkStyle('arrow', s, 1).head).toBe('standard');
    expect('head' in newMarkStyle('rect', s, 1)).toBe(false);
    expect(newMarkStyle('text', s, 1).look).toBe('plain');
    expect(newMarkStyle('callout', s, 1).look).toBe('bubble');
    expect('look' in newMarkStyle('step', s, 1)).toBe(false);
    expect(newMarkStyle('spotlight', s, 1).oval).toBe(true);
    expect('oval' in newMarkStyle('rect', s, 1)).toBe(false);
    expect(newMarkStyle('step', s, 2).size).toBe(70);
    expect(newMarkStyle('step', { ...s, fontSize: 16 }, 1).size).toBe(28);
    expect(newMarkStyle('text', s, 2).size).toBe(56);
  });

  it('reads the settings group with defaults for missing or mistyped keys', () => {
    const st = editorStyle({ color: '#22c55e', width: 'wide', bold: false });
    expect([st.color, st.width, st.bold, st.font]).toEqual(['#22c55e', 4, false, 'sans']);
  });

  it('hold their fields in the record order', () => {
    const m = createMark('step', 9, 5, 6, newMarkStyle('step', DEFAULT_EDITOR_STYLE, 1), [
      mark({ kind: 'step', n: 2 }),
    ]);
    expect(Object.keys(m)).toEqual([
      'id',
      'kind',
      'x1',
      'y1',
      'x2',
      'y2',
      'n',
      'color',
      'width',
      'fill',
      'shadow',
      'size',
      'dash',
      'alpha',
      'font',
      'bold',
      'italic',
    ]);
    expect(m.n).toBe(3);
  });

  it('number steps one above the largest, absent numbers counting 0', () => {
    expect(nextStepNumber([])).toBe(1);
    expect(
      nextStepNumber([mark({ kind: 'step', n: 1 }), mark({ kind: 'step', n: 5 }), mark({ kind: 'step', n: 2 })]),
    ).toBe(6);
    expect(nextStepNumber([mark({ kind: 'step' })])).toBe(1);
  });
});

describe('callout geometry', () => {
  it.each([
    [1, 300, 120, 75, 186],
    [2, 600, 240, 150, 372],
  ])('a click at mark scale %i gets a %i × %i box with its tail at (+%i, +%i)', (k, w, h, tx, ty) => {
    const c = releaseCallout(mark({ kind: 'callout', x1: 100, y1: 50, x2: 102, y2: 51 }), k);
    expect([c.x1, c.y1, c.x2 - c.x1, c.y2 - c.y1]).toEqual([100, 50, w, h]);
    const t = calloutTail(c);
    expect([t.x - 100, t.y - 50]).toEqual([tx, ty]);
  });

  it('a dragged box is kept, corners normalised', () => {
    const c = releaseCallout(mark({ kind: 'callout', x1: 300, y1: 200, x2: 100, y2: 150 }), 1);
    expect([c.x1, c.y1, c.x2, c.y2]).toEqual([100, 150, 300, 200]);
  });

  it('grows downwards only when the words need it, and never shrinks', () => {
    // size 20: inset max(9, 8) = 9, wrap width 200 − 18 = 182, 10 px a letter: three lines of 14, 14 and 4.
    const words = 'aaaa bbbb cccc dddd eeee ffff gggg';
    const c = mark({ kind: 'callout', x1: 0, y1: 0, x2: 200, y2: 30, size: 20, width: 4, text: words, look: 'box' });
    const fit = fitCallout(c);
    expect(fit.x2 - fit.x1).toBe(200);
    expect(fit.y1).toBe(0);
    expect(fit.y2).toBeCloseTo(3 * 1.22 * 20 + 18);
    const tall = { ...c, y2: 500 };
    expect(fitCallout(tall)).toBe(tall);
    const oval = fitCallout({ ...c, look: 'oval' });
    expect(oval.y2).toBeGreaterThan(fit.y2);
  });

  it('the tail of a callout counts in its bounds', () => {
    const c = mark({ kind: 'callout', x1: 0, y1: 0, x2: 100, y2: 40 });
    expect(markBounds(c)).toEqual({ x: 0, y: 0, w: 100, h: 76 });
  });
});

describe('wrapText', () => {
  const font = '400 10px sans'; // 5 px a character
  it.each([
    ['one two three', 40, ['one two', 'three']],
    ['one two three', 1000, ['one two three']],
    ['a verylongwordhere b', 20, ['a', 'verylongwordhere', 'b']],
    ['first\n\nthird', 100, ['first', '', 'third']],
    ['', 100, ['']],
    ['trailing   ', 100, ['trailing']],
    ['  lead', 100, ['  lead']],
    ['ab   cd', 12, ['ab', 'cd']],
  ])('%j at %i', (text, width, lines) => expect(wrapText(text, font, width)).toEqual(lines));
});

describe('text marks', () => {
  it('take their look from the fill only when they have none', () => {
    expect(textLook(mark({ kind: 'text', fill: 'solid' }))).toBe('badge');
    expect(textLook(mark({ kind: 'text', fill: 'soft' }))).toBe('label');
    expect(textLook(mark({ kind: 'text', fill: 'none' }))).toBe('plain');
    expect(textLook(mark({ kind: 'text', fill: 'solid', look: 'plain' }))).toBe('plain');
  });

  it('measure their lines unwrapped, grown by the look inset', () => {
    const t = mark({ kind: 'text', x1: 100, y1: 50, text: 'abcd\nab', size: 20, look: 'badge' });
    expect(textBox(t)).toEqual({ x: 93, y: 43, w: 40 + 14, h: 2 * 25 + 14 });
  });

  it('use weight 600 when bold is absent', () => {
    expect(markFont(mark({ kind: 'text' }), 20)).toBe(
      '600 20px "Segoe UI Variable Display", "Segoe UI", Roboto, system-ui, sans-serif',
    );
    expect(markFont(mark({ kind: 'text', bold: true, italic: true, font: 'mono' }), 0)).toBe(
      'italic 800 1px "Cascadia Code", Consolas, "SF Mono", "Roboto Mono", monospace',
    );
    expect(markFont(mark({ kind: 'text', bold: false, font: 'nope' }), 12)).toMatch(/^400 12px "Segoe UI Variable/);
  });
});

describe('moveMark', () => {
  it('moves every point and leaves absent ones absent', () => {
    const c = mark({ kind: 'callout', x1: 0, y1: 0, x2: 100, y2: 40 });
    const moved = moveMark(c, 10, 5);
    expect('tx' in moved).toBe(false);
    expect(calloutTail(moved)).toEqual({ x: 35, y: 81 });
    const p = moveMark(mark({ kind: 'pen', pts: [1, 2, 3, 4], bx: 0, by: 0 }), 10, 20);
    expect(p.pts).toEqual([11, 22, 13, 24]);
    expect([p.bx, p.by]).toEqual([10, 20]);
  });
});

describe('the project text', () => {
  it('writes v, w, h, shapes in order and mark fields in record order, absent ones left out', () => {
    const m = {
      ty: 9,
      kind: 'callout',
      id: 3,
      x2: 4,
      x1: 1,
      y1: 2,
      y2: 5,
      text: 'hi',
      tx: 8,
      bx: undefined,
      extra: 'kept',
    } as unknown as Mark;
    expect(projectText(640, 480, [m])).toBe(
      '{"v":1,"w":640,"h":480,"shapes":[{"id":3,"kind":"callout","x1":1,"y1":2,"x2":4,"y2":5,"text":"hi","tx":8,"ty":9,"extra":"kept"}]}',
    );
  });

  it.each([
    [null, 0],
    ['', 0],
    ['not json', 0],
    ['{"v":1}', 0],
    ['{"shapes":[]}', 0],
    ['{"shapes":{"0":{}}}', 0],
    ['[1,2]', 0],
    ['{"v":7,"w":-1,"shapes":[{"id":7,"kind":"rect","x1":0,"y1":0,"x2":5,"y2":5}]}', 1],
    [
      '{"shapes":[{"id":2,"kind":"wobble","x1":0,"y1":0,"x2":5,"y2":5,"zz":1},{"id":"x","kind":"rect"},null,{"kind":"rect","x1":0,"y1":0,"x2":1,"y2":1}]}',
      1,
    ],
  ])('loading %j gives %i marks', (text, n) => expect(loadProject(text)).toHaveLength(n));

  it('drops known fields of the wrong type and keeps the rest', () => {
    const [m] = loadProject(
      '{"shapes":[{"id":1,"kind":"pen","x1":0,"y1":0,"x2":0,"y2":0,"pts":"x","width":"4","color":"#22c55e","bold":1,"tx":null,"zz":[1]}]}',
    );
    expect(m).toEqual({ id: 1, kind: 'pen', x1: 0, y1: 0, x2: 0, y2: 0, color: '#22c55e', zz: [1] });
    expect(moveMark(m, 1, 1).x1).toBe(1);
  });

  it('keeps stored marks as they are and gives the next id above the largest', () => {
    const text =
      '{"v":1,"w":10,"h":10,"shapes":[{"id":7,"kind":"wobble","x1":0,"y1":0,"x2":5,"y2":5,"zz":1},{"id":2,"kind":"rect","x1":1,"y1":1,"x2":3,"y2":3}]}';
    const marks = loadProject(text);
    expect(marks[0]).toEqual({ id: 7, kind: 'wobble', x1: 0, y1: 0, x2: 5, y2: 5, zz: 1 });
    expect(nextMarkId(marks)).toBe(8);
    expect(nextMarkId([])).toBe(1);
    expect(projectText(10, 10, marks)).toBe(text);
  });
});

describe('hitMark', () => {
  const T = 6;
  it.each([
    ['outline box edge', mark({ x2: 100, y2: 100, fill: 'none', width: 4 }), 2, 50, true],
    ['outline box middle', mark({ x2: 100, y2: 100, fill: 'none', width: 4 }), 50, 50, false],
    ['filled box middle', mark({ x2: 100, y2: 100, fill: 'soft', width: 4 }), 50, 50, true],
    ['box with absent fill', mark({ x2: 100, y2: 100, width: 4 }), 50, 50, true],
    ['outside box', mark({ x2: 100, y2: 100, width: 4 }), 120, 50, false],
    ['ellipse ring', mark({ kind: 'ellipse', x2: 100, y2: 100, fill: 'none', width: 4 }), 50, 3, true],
    ['ellipse centre', mark({ kind: 'ellipse', x2: 100, y2: 100, fill: 'none', width: 4 }), 50, 50, false],
    ['line near', mark({ kind: 'line', x2: 100, y2: 0, width: 4 }), 50, 7.9, true],
    ['line far', mark({ kind: 'line', x2: 100, y2: 0, width: 4 }), 50, 8.1, false],
    ['curved arrow middle', mark({ kind: 'arrow', head: 'curved', x2: 100, y2: 0, width: 2 }), 50, 11, true],
    ['curved arrow chord', mark({ kind: 'arrow', head: 'curved', x2: 100, y2: 0, width: 2 }), 50, 0, false],
    ['one-point pen', mark({ kind: 'pen', pts: [5, 5] }), 5, 5, false],
    ['step rim', mark({ kind: 'step', x1: 50, y1: 50, size: 34 }), 50, 50 + 17 + 6, true],
    ['callout tail', mark({ kind: 'callout', x2: 100, y2: 40, width: 2 }), 25, 70, true],
    ['unknown kind in its box', mark({ kind: 'wobble', x2: 10, y2: 10 }), 15, 15, true],
  ])('%s', (_name, m, x, y, hit) => expect(hitMark(m, x, y, T)).toBe(hit));
});

describe('restyling a selected mark', () => {
  const st = {
    ...DEFAULT_EDITOR_STYLE,
    width: 6,
    fontSize: 40,
    head: 'open',
    look: 'note',
    callout: 'cloud',
    oval: true,
  };
  it.each([
    ['width', mark({ kind: 'rect' }), { width: 12 }],
    ['fontSize', mark({ kind: 'step' }), { size: 100 }],
    ['fontSize', mark({ kind: 'text' }), { size: 80 }],
    ['head', mark({ kind: 'arrow' }), { head: 'open' }],
    ['head', mark({ kind: 'rect' }), null],
    ['look', mark({ kind: 'text' }), { look: 'note' }],
    ['look', mark({ kind: 'callout', look: 'box' }), { look: 'box' }],
    ['callout', mark({ kind: 'callout', x2: 300, y2: 400 }), { look: 'cloud' }],
    ['callout', mark({ kind: 'text' }), null],
    ['oval', mark({ kind: 'rect' }), { oval: true }],
  ] as const)('%s on a %o', (key, m, want) => {
    if (want === null) expect(restyleMark(m, key, st, 2)).toBe(m);
    else expect(restyleMark(m, key, st, 2)).toMatchObject(want);
  });

  it('fits a callout after the change', () => {
    const c = mark({ kind: 'callout', x2: 200, y2: 20, text: 'words', size: 20, width: 2 });
    expect(restyleMark(c, 'fontSize', st, 1).y2).toBeGreaterThan(20);
  });
});

describe('finishing a new mark', () => {
  it.each([
    ['word\n\n', 'word'],
    ['   ', ''],
    ['two\nlines \t', 'two\nlines'],
    ['  lead', '  lead'],
  ])('commits the text %j as %j', (typed, kept) => expect(committedText(typed)).toBe(kept));

  it.each([
    [mark({ kind: 'pen', pts: [1, 1] }), true],
    [mark({ kind: 'pen', pts: [1, 1, 2, 2] }), false],
    [mark({ kind: 'rect', x2: 2.9, y2: 50 }), true],
    [mark({ kind: 'blur', x2: 3, y2: 3 }), false],
    [mark({ kind: 'arrow', x2: 2, y2: 2 }), true],
    [mark({ kind: 'line', x2: 3, y2: 0 }), false],
    [mark({ kind: 'step' }), false],
  ])('%o too small to keep: %s', (m, small) => expect(tooSmallToKeep(m)).toBe(small));
});
