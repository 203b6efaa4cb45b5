import { describe, expect, it } from 'vitest';
import { clipToScreen, orderGridBoxes, toScreen, type OverlayInfo, type Rect } from './geometry';
import { HINTS, Selection } from './selection';

const R = (x: number, y: number, w: number, h: number): Rect => ({ x, y, w, h });

// Topmost first: W1 with a big part and a small one inside it (listed big first), W2 under it,
// W3 reaching past the bottom-right corner of a 1000 × 800 screen.
const W1 = R(100, 100, 400, 300);
const BIG = R(120, 150, 300, 200);
const SMALL = R(130, 160, 50, 40);
const W2 = R(50, 50, 800, 600);
const W3 = R(900, 700, 300, 300);

function info(kind: string, origin = R(0, 0, 1000, 800)): OverlayInfo {
  return {
    origin,
    kind,
    windows: [
      { r: W1, parts: [BIG, SMALL], title: 'one' },
      { r: W2, parts: [], title: 'two' },
      { r: W3, parts: [], title: '' },
    ],
    cursor: [0, 0],
  };
}

type Sent = ['done', Rect | null] | ['grids', Rect | null, Rect[]];

function overlay(kind = 'region', viewWidth = 1000, origin?: Rect) {
  const sent: Sent[] = [];
  const sel = new Selection({
    done: (rect) => sent.push(['done', rect]),
    gridsDone: (page, grids) => sent.push(['grids', page, grids]),
  });
  sel.info = info(kind, origin);
  sel.viewWidth = viewWidth;
  return { sel, sent };
}

function click(sel: Selection, x: number, y: number, dx = 0, dy = 0) {
  sel.move(x, y);
  sel.press(0, x, y);
  sel.move(x + dx, y + dy);
  sel.release();
}

describe('hover and levels', () => {
  it('region mode starts at the whole window; the wheel steps to ever smaller parts and back', () => {
    const { sel } = overlay('region');
    sel.move(140, 170);
    expect(sel.cands).toEqual([SMALL, BIG, W1]);
    const seen = [sel.currentCandidate()];
    for (const dy of [-100, -100, -100, 100, 100, 100]) {
      sel.wheel(dy);
      seen.push(sel.currentCandidate());
    }
    expect(seen).toEqual([W1, BIG, SMALL, SMALL, BIG, W1, W1]);
  });

  it('a level chosen with the wheel stays while the pointer stays over the same candidates', () => {
    const { sel } = overlay('region');
    sel.move(140, 170);
    sel.wheel(-1);
    sel.move(150, 180);
    expect(sel.currentCandidate()).toEqual(BIG);
    sel.move(600, 500);
    expect(sel.cands).toEqual([W2]);
    expect(sel.currentCandidate()).toEqual(W2);
  });

  it.each(['scroll', 'grids'])('%s mode starts at the smallest part under the pointer', (kind) => {
    const { sel } = overlay(kind);
    sel.move(140, 170);
    expect(sel.currentCandidate()).toEqual(SMALL);
    sel.move(300, 300);
    expect(sel.cands).toEqual([BIG, W1]);
    expect(sel.currentCandidate()).toEqual(BIG);
  });

  it('over no window nothing is highlighted, and neither a click nor Enter does anything', () => {
    const { sel, sent } = overlay('region');
    sel.move(10, 10);
    expect(sel.shownRect()).toBeNull();
    sel.wheel(1);
    click(sel, 10, 10);
    sel.key('Enter');
    expect(sent).toEqual([]);
    expect(sel.done).toBe(false);
  });

  it('shows and takes a candidate clipped to the screen', () => {
    const { sel, sent } = overlay('region');
    sel.move(950, 750);
    expect(sel.shownRect()).toEqual({ rect: R(900, 700, 100, 100), dragging: false });
    click(sel, 950, 750);
    expect(sent).toEqual([['done', R(900, 700, 100, 100)]]);
  });

  it('converts with the screen-to-view factor and a negative origin', () => {
    const { sel } = overlay('region', 500, R(-1000, 0, 2000, 1000));
    expect(sel.scale).toBe(4);
    sel.move(265, 15); // screen (60, 60): in W2 only
    expect(sel.currentCandidate()).toEqual(W2);
    expect(sel.shownRect()).toEqual({ rect: R(262.5, 12.5, 200, 150), dragging: false });
    expect(sel.sizeLabel(sel.shownRect()!.rect)).toBe('800 × 600');
  });
});

describe('press, drag and release', () => {
  it.each<[string, number, number, Rect | 'W1']>([
    ['no movement is a click', 0, 0, 'W1'],
    ['4 × 4 is still a click', 4, 4, 'W1'],
    ['5 wide but 4 tall is a click', 5, 4, 'W1'],
    ['4 wide but 5 tall is a click', 4, -5, 'W1'],
    ['5 × 5 is a drag', 5, 5, R(140, 170, 5, 5)],
    ['a drag up and left starts at its smaller corner', -40, -30, R(100, 140, 40, 30)],
  ])('%s', (_what, dx, dy, expected) => {
    const { sel, sent } = overlay('region');
    click(sel, 140, 170, dx, dy);
    expect(sent).toEqual([['done', expected === 'W1' ? W1 : expected]]);
  });

  it('a drag follows the pointer even when it shrinks back under the threshold', () => {
    const { sel, sent } = overlay('region');
    sel.move(140, 170);
    sel.press(0, 140, 170);
    sel.move(145, 170);
    expect(sel.drag).toEqual(R(140, 170, 5, 0));
    sel.move(142, 172);
    expect(sel.drag).toEqual(R(140, 170, 2, 2));
    expect(sel.shownRect()).toEqual({ rect: R(140, 170, 2, 2), dragging: true });
    sel.release();
    // Too small to be a box, so it counts as a click on the highlighted window.
    expect(sent).toEqual([['done', W1]]);
  });

  it('hover does not change while the button is down', () => {
    const { sel } = overlay('region');
    sel.move(140, 170);
    sel.press(0, 140, 170);
    sel.move(600, 500);
    expect(sel.cands).toEqual([SMALL, BIG, W1]);
  });

  it('converts a drag corner by corner, halves rounded upward', () => {
    const { sel, sent } = overlay('region', 1000, R(-2001, 0, 2000, 1000));
    expect(sel.scale).toBe(2);
    // Corners at view x 0.25 and 10.75: screen -2000.5 and -1979.5 round to -2000 and -1979.
    sel.press(0, 0.25, 0.25);
    sel.move(10.75, 10.25);
    sel.release();
    expect(sent).toEqual([['done', R(-2000, 1, 21, 20)]]);
  });

  it.each([
    ['region', 1, ['done', null]],
    ['scroll', 2, ['done', null]],
    ['grids', 2, ['grids', null, []]],
  ])('in %s mode a press of button %i cancels', (kind, button, expected) => {
    const { sel, sent } = overlay(kind);
    sel.move(140, 170);
    expect(sel.press(button, 140, 170)).toBe(false);
    sel.release();
    sel.key('Escape');
    expect(sent).toEqual([expected]);
  });
});

describe('keys', () => {
  it.each<[string, string, Sent[]]>([
    ['region', 'Escape', [['done', null]]],
    ['scroll', 'Escape', [['done', null]]],
    ['grids', 'Escape', [['grids', null, []]]],
    ['region', 'Enter', [['done', W1]]],
    ['scroll', 'Enter', [['done', SMALL]]],
    ['grids', 'Enter', []],
    ['region', 'a', [['done', R(0, 0, 1000, 800)]]],
    ['scroll', 'A', [['done', R(0, 0, 1000, 800)]]],
    ['grids', 'a', []],
    ['region', 'Backspace', []],
    ['region', 'x', []],
  ])('%s mode, %s', (kind, key, expected) => {
    const { sel, sent } = overlay(kind);
    sel.move(140, 170);
    sel.key(key);
    expect(sent).toEqual(expected);
  });

  it('"A" does nothing before the window list has come', () => {
    const { sel, sent } = overlay('region');
    sel.info = null;
    sel.key('A');
    expect(sent).toEqual([]);
  });

  it('sends exactly one final command, whatever follows', () => {
    const { sel, sent } = overlay('region');
    sel.move(140, 170);
    sel.key('Enter');
    sel.key('Escape');
    sel.key('a');
    click(sel, 600, 500, 50, 50);
    sel.press(2, 1, 1);
    expect(sent).toEqual([['done', W1]]);
  });

  it.each([
    ['3 wide cancels', R(10, 10, 3, 100), null],
    ['3 tall cancels', R(10, 10, 100, 3), null],
    ['4 × 4 is taken', R(10, 10, 4, 4), R(10, 10, 4, 4)],
  ])('a chosen rectangle under 4 screen pixels on a side: %s', (_what, rect, want) => {
    const { sel, sent } = overlay('region');
    sel.finishSelection(rect);
    expect(sent).toEqual([['done', want]]);
  });

  it('a loading failure cancels with overlay_done in every mode', () => {
    const { sel, sent } = overlay('grids');
    sel.loadFailed();
    expect(sent).toEqual([['done', null]]);
  });
});

describe('grids selection', () => {
  it('picks the page, adds boxes, removes them with Backspace and back to step 1, then starts', () => {
    const { sel, sent } = overlay('grids');
    expect(sel.hint()).toBe(HINTS.gridsPage);
    sel.key('Enter');
    click(sel, 300, 300); // the big part is the page
    expect(sel.page).toEqual(BIG);
    expect(sel.cands).toEqual([]);
    sel.move(140, 170);
    expect(sel.shownRect()).toBeNull();
    click(sel, 300, 250, 100, 50);
    click(sel, 130, 160, 100, 40);
    expect(sel.hint()).toBe(HINTS.gridsBoxes(2));
    expect(sel.hint()).toBe(
      'Step 2 of 2: drag a box around every grid that scrolls (2 so far) · Backspace removes the last · Enter starts · Esc cancels',
    );
    // The later box lies higher and further left, so it is number 1.
    expect(sel.numberedBoxes()).toEqual([
      { box: R(130, 160, 100, 40), n: 1 },
      { box: R(300, 250, 100, 50), n: 2 },
    ]);
    sel.key('Backspace');
    sel.key('Backspace');
    expect(sel.hint()).toBe(HINTS.gridsBoxes(0));
    sel.key('Backspace');
    expect(sel.page).toBeNull();
    expect(sel.hint()).toBe(HINTS.gridsPage);
    click(sel, 100, 100, 600, 400); // a dragged page
    click(sel, 200, 200, 50, 60);
    click(sel, 200, 205, 3, 3); // a click, but the page takes no hover: nothing added
    expect(sent).toEqual([]);
    sel.key('Enter');
    expect(sent).toEqual([['grids', R(100, 100, 600, 400), [R(200, 200, 50, 60)]]]);
  });

  it('a page dragged too small is still sent; the back end keeps what fits', () => {
    const { sel, sent } = overlay('grids');
    click(sel, 10, 10, 5, 5);
    sel.key('Enter');
    expect(sent).toEqual([['grids', R(10, 10, 5, 5), []]]);
  });
});

describe('keys in order with the buttons', () => {
  // As the view does it: each press and release of the left button counted once handled.
  function press(sel: Selection, x: number, y: number) {
    sel.move(x, y);
    sel.press(0, x, y);
    sel.buttonSeen(0);
  }
  function release(sel: Selection, x: number, y: number) {
    sel.move(x, y);
    sel.release();
    sel.buttonSeen(0);
  }
  function drag(sel: Selection, x: number, y: number, dx: number, dy: number) {
    press(sel, x, y);
    release(sel, x + dx, y + dy);
  }
  // The page and one box taken: four presses and releases seen.
  function gridsWithOneBox() {
    const o = overlay('grids');
    drag(o.sel, 100, 100, 600, 400);
    drag(o.sel, 200, 200, 50, 60);
    return o;
  }
  const PAGE = R(100, 100, 600, 400);
  const BOX = R(200, 200, 50, 60);

  it.each<[string, (sel: Selection) => void, (sel: Selection) => void]>([
    ['its release', (sel) => press(sel, 300, 300), (sel) => release(sel, 350, 340)],
    ['its press and its release', () => undefined, (sel) => drag(sel, 300, 300, 50, 40)],
  ])('Enter that came before %s of the last box waits and takes it', (_, before, after) => {
    const { sel, sent } = gridsWithOneBox();
    before(sel);
    expect(sel.keyInOrder('Enter', 6)).toBe(true);
    expect(sent).toEqual([]);
    after(sel);
    expect(sent).toEqual([['grids', PAGE, [BOX, R(300, 300, 50, 40)]]]);
  });

  it('held keys go through in the order they came, after the buttons before them', () => {
    const { sel, sent } = gridsWithOneBox();
    sel.keyInOrder('Backspace', 6);
    sel.keyInOrder('Enter', 6);
    expect(sel.boxes).toEqual([BOX]);
    drag(sel, 300, 300, 50, 40);
    expect(sent).toEqual([['grids', PAGE, [BOX]]]);
  });

  it.each<[string, number]>([
    ['without a shell count', 0],
    ['with every button seen', 4],
  ])('a key acts at once %s', (_, count) => {
    const { sel, sent } = gridsWithOneBox();
    sel.keyInOrder('Enter', count);
    expect(sent).toEqual([['grids', PAGE, [BOX]]]);
  });

  it('a key stops waiting when let through, and later keys do not wait for the same buttons', () => {
    const { sel } = gridsWithOneBox();
    sel.keyInOrder('Backspace', 5);
    sel.buttonSeen(1); // another button does not count
    expect(sel.boxes).toEqual([BOX]);
    sel.letKeysThrough();
    expect(sel.boxes).toEqual([]);
    expect(sel.holding).toBe(false);
    sel.keyInOrder('Backspace', 5);
    expect(sel.page).toBeNull();
  });
});

describe('hints', () => {
  it.each([
    [
      'region',
      'Drag a box, or click a window (wheel = bigger / smaller part) · Enter takes it · A = all screens · Esc cancels',
    ],
    [
      'anything',
      'Drag a box, or click a window (wheel = bigger / smaller part) · Enter takes it · A = all screens · Esc cancels',
    ],
    ['scroll', 'Click the page area to scroll-capture (wheel = bigger / smaller part), or drag a box · Esc cancels'],
    [
      'grids',
      'Scrolling grids, step 1 of 2: click the page (wheel = bigger / smaller part) or drag around it · Esc cancels',
    ],
  ])('%s', (kind, text) => {
    expect(overlay(kind).sel.hint()).toBe(text);
  });
});

describe('screen helpers', () => {
  it('clips both edges to the screen', () => {
    const o = R(-100, -50, 300, 200);
    expect(clipToScreen(o, R(-150, -60, 100, 40))).toEqual(R(-100, -50, 50, 30));
    expect(clipToScreen(o, R(150, 100, 100, 100))).toEqual(R(150, 100, 50, 50));
  });

  it('rounds halves upward, also below zero', () => {
    expect(toScreen(R(0, 0, 10, 10), 1, -2.5, 2.5)).toEqual({ x: -2, y: 3 });
  });
});

// The reading order of the back end's grid order, on the same vectors.
describe('orderGridBoxes', () => {
  const box = (x: number, y: number, h: number, w = 10) => R(x, y, w, h);
  it.each<[string, Rect[], number[]]>([
    ['no boxes', [], []],
    [
      'a taller box pulls a lower-left one into its row',
      [box(300, 100, 200), box(20, 130, 100), box(20, 400, 50)],
      [1, 0, 2],
    ],
    ['30 rows of overlap with a 90-tall box join a 120-tall row', [box(50, 0, 120), box(0, 90, 90)], [1, 0]],
    ['29 rows of overlap start a new row', [box(50, 0, 120), box(0, 91, 90)], [0, 1]],
    ['boxes that only touch are in different rows', [box(50, 0, 100), box(0, 100, 100)], [0, 1]],
    ['a box joins through the union of the row', [box(0, 0, 100), box(100, 40, 100), box(50, 120, 30)], [0, 2, 1]],
    ['equal y and x keep their list order', [box(5, 5, 10, 30), box(5, 5, 10, 20), box(0, 5, 10)], [2, 0, 1]],
    ['equal x within a row follow their y', [box(7, 20, 100), box(7, 0, 100)], [1, 0]],
    [
      'a lower, further-left box between two taller ones',
      [R(0, 0, 50, 100), R(200, 50, 50, 100), R(100, 120, 50, 30)],
      [0, 2, 1],
    ],
    ['a box of height 0 below a row joins it', [box(50, 0, 100), box(0, 300, 0)], [1, 0]],
  ])('%s', (_what, boxes, order) => {
    expect(orderGridBoxes(boxes)).toEqual(order);
  });
});
