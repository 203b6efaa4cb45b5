import { describe, expect, it } from 'vitest';
import type { PicturePixels } from '../../../lib/pixels';
import type { PictureCanvas } from '../model/base';
import { firstRowsFor, loadPiped, type PipedLoadDeps } from './load';

interface FakeCanvas {
  width: number;
  height: number;
  /** Rows drawn: [y, height, first byte of the pixels]. */
  puts: [number, number, number][];
}

/** A picture `w` wide whose pixels say which answer they came from. */
function px(w: number, h: number, mark: number): PicturePixels {
  return { width: w, height: h, data: new Uint8ClampedArray(w * h * 4).fill(mark) };
}

/** A pipe answering from a table (a missing entry fails), and canvases that record what was drawn. */
function fakes(answers: Record<string, PicturePixels>) {
  const asked: string[] = [];
  const deps: PipedLoadDeps = {
    pipe: (path) => {
      asked.push(path);
      const a = answers[path];
      return a ? Promise.resolve(a) : Promise.reject(new Error('no such rows'));
    },
    newCanvas: (w, h) => ({ width: w, height: h, puts: [] }) as FakeCanvas as unknown as PictureCanvas,
    put: (canvas, p, y) => (canvas as unknown as FakeCanvas).puts.push([y, p.height, p.data[0]]),
    live: () => true,
  };
  return { deps, asked };
}

const REST = '/result/3?rows=300-4294967295';

describe('loadPiped', () => {
  it.each<[string, Record<string, PicturePixels>, number | undefined, string[], FakeCanvas, boolean]>([
    [
      'a long picture: its top, shown, then the rest into the same canvas',
      { '/result/3?rows=0-300': px(4, 300, 1), [REST]: px(4, 700, 2) },
      1000,
      ['/result/3?rows=0-300', REST],
      {
        width: 4,
        height: 1000,
        puts: [
          [0, 300, 1],
          [300, 700, 2],
        ],
      },
      true,
    ],
    [
      'a picture under twice the first rows: in one piece',
      { '/result/3': px(4, 600, 5) },
      600,
      ['/result/3'],
      { width: 4, height: 600, puts: [[0, 600, 5]] },
      false,
    ],
    [
      'no announced height',
      { '/result/3': px(4, 900, 5) },
      undefined,
      ['/result/3'],
      { width: 4, height: 900, puts: [[0, 900, 5]] },
      false,
    ],
    [
      'the top cannot be had: in one piece',
      { '/result/3': px(4, 1000, 5) },
      1000,
      ['/result/3?rows=0-300', '/result/3'],
      { width: 4, height: 1000, puts: [[0, 1000, 5]] },
      false,
    ],
    [
      'the top is shorter than asked',
      { '/result/3?rows=0-300': px(4, 200, 1), '/result/3': px(4, 200, 5) },
      1000,
      ['/result/3?rows=0-300', '/result/3'],
      { width: 4, height: 200, puts: [[0, 200, 5]] },
      false,
    ],
    [
      'the rest cannot be had: in one piece, not the canvas shown first',
      { '/result/3?rows=0-300': px(4, 300, 1), '/result/3': px(4, 1000, 5) },
      1000,
      ['/result/3?rows=0-300', REST, '/result/3'],
      { width: 4, height: 1000, puts: [[0, 1000, 5]] },
      true,
    ],
    [
      'the picture is taller than announced',
      { '/result/3?rows=0-300': px(4, 300, 1), [REST]: px(4, 900, 2), '/result/3': px(4, 1200, 5) },
      1000,
      ['/result/3?rows=0-300', REST, '/result/3'],
      { width: 4, height: 1200, puts: [[0, 1200, 5]] },
      true,
    ],
    [
      'the rest is of another width',
      { '/result/3?rows=0-300': px(4, 300, 1), [REST]: px(5, 700, 2), '/result/3': px(5, 1000, 5) },
      1000,
      ['/result/3?rows=0-300', REST, '/result/3'],
      { width: 5, height: 1000, puts: [[0, 1000, 5]] },
      true,
    ],
  ])('%s', async (_name, answers, height, wantAsked, want, shownFirst) => {
    const { deps, asked } = fakes(answers);
    const shown: FakeCanvas[] = [];
    const got = (await loadPiped(deps, '/result/3', {
      height,
      firstRows: 300,
      onFirstRows: (c) => {
        const f = c as unknown as FakeCanvas;
        shown.push({ ...f, puts: [...f.puts] });
      },
    })) as unknown as FakeCanvas;
    expect(asked).toEqual(wantAsked);
    expect(got).toEqual(want);
    expect(shown).toEqual(shownFirst ? [{ width: 4, height: 1000, puts: [[0, 300, 1]] }] : []);
  });

  it('asks for the rest only once the top has been shown', async () => {
    const { deps, asked } = fakes({ '/result/3?rows=0-300': px(4, 300, 1), [REST]: px(4, 700, 2) });
    let shown: () => void = () => undefined;
    const load = loadPiped(deps, '/result/3', {
      height: 1000,
      firstRows: 300,
      onFirstRows: () => new Promise<void>((res) => (shown = res)),
    });
    await new Promise((res) => setTimeout(res, 0));
    expect(asked).toEqual(['/result/3?rows=0-300']);
    shown();
    await load;
    expect(asked).toEqual(['/result/3?rows=0-300', REST]);
  });
});

describe('firstRowsFor', () => {
  it.each([
    [576, { w: 1920, h: 1080 }, 1350],
    [1920, { w: 1920, h: 1080 }, 1350],
    [3840, { w: 1920, h: 1080 }, 2700], // shown at half size: twice the rows fill the view
    [576, { w: 3840, h: 2160 }, 2700],
  ])('a picture %i wide on a screen of %j: %i rows', (w, screen, rows) => {
    expect(firstRowsFor(w, screen)).toBe(rows);
  });
});
