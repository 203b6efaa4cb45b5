// Pixel probes of the mark renderer and the picture operations in Debian's Chromium: the
// editor's modules run on real canvases in a blank page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { CHROMIUM, bundleEditor, editorPage } from './editor-bundle.mjs';

let browser, page;
const problems = [];

before(async () => {
  const code = await bundleEditor();
  browser = await chromium.launch(CHROMIUM);
  page = await editorPage(browser, code, problems);
  // Page-side helpers: a base picture of one colour or of a fixed pseudo-random pattern, and a
  // pixel reader of a canvas.
  await page.evaluate(() => {
    const ed = window.editor;
    window.solidBase = (w, h, css) => {
      const c = ed.newCanvas(w, h);
      const ctx = ed.context2d(c);
      ctx.fillStyle = css;
      ctx.fillRect(0, 0, w, h);
      return ed.makeBasePicture(c);
    };
    window.noiseBase = (w, h) => {
      const c = ed.newCanvas(w, h);
      const img = new ImageData(w, h);
      let s = 12345;
      for (let i = 0; i < img.data.length; i += 4) {
        for (let k = 0; k < 3; k++) {
          s = (s * 1103515245 + 12345) & 0x7fffffff;
          img.data[i + k] = s >> 23;
        }
        img.data[i + 3] = 255;
      }
      ed.context2d(c).putImageData(img, 0, 0);
      return ed.makeBasePicture(c);
    };
    window.pixels = (canvas) => {
      const d = ed.context2d(canvas, true).getImageData(0, 0, canvas.width, canvas.height).data;
      return {
        w: canvas.width,
        h: canvas.height,
        at: (x, y) => Array.from(d.slice(4 * (y * canvas.width + x), 4 * (y * canvas.width + x) + 3)),
      };
    };
  });
});

after(async () => {
  await browser?.close();
  assert.deepEqual(problems, []);
});

const near = (got, want, tol = 2) =>
  assert.ok(
    got.every((v, i) => Math.abs(v - want[i]) <= tol),
    `${got} is not about ${want}`,
  );

describe('the mark renderer in Chromium', () => {
  it('dims white to about (111,113,118) outside the spotlight holes, and not at all for a zero-size one', async () => {
    const r = await page.evaluate(() => {
      const ed = window.editor;
      const base = window.solidBase(200, 120, '#ffffff');
      const spot = (id, x1, y1, x2, y2, oval = false) => ({ id, kind: 'spotlight', x1, y1, x2, y2, oval });
      const two = window.pixels(ed.flattenMarks(base, [spot(1, 20, 20, 80, 100), spot(2, 120, 20, 180, 100, true)]));
      const none = window.pixels(ed.flattenMarks(base, [spot(1, 20, 20, 20, 100), spot(2, 50, 50, 150, 50)]));
      return {
        out: two.at(100, 60),
        corner: two.at(2, 2),
        hole1: two.at(50, 60),
        hole2: two.at(150, 60),
        ovalCorner: two.at(122, 22),
        none: [none.at(2, 2), none.at(100, 60)],
      };
    });
    near(r.out, [111, 113, 118]);
    near(r.corner, [111, 113, 118]);
    near(r.ovalCorner, [111, 113, 118]);
    assert.deepEqual(r.hole1, [255, 255, 255]);
    assert.deepEqual(r.hole2, [255, 255, 255]);
    assert.deepEqual(r.none, [
      [255, 255, 255],
      [255, 255, 255],
    ]);
  });

  it('pixelates in 16 × 16 blocks for width 4, counted from the box top left and cut by the box', async () => {
    const r = await page.evaluate(() => {
      const ed = window.editor;
      const base = window.noiseBase(160, 120);
      const X = 13,
        Y = 7,
        W = 70,
        H = 50;
      const out = window.pixels(
        ed.flattenMarks(base, [{ id: 1, kind: 'pixelate', x1: X + W, y1: Y + H, x2: X, y2: Y, width: 4 }]),
      );
      const src = window.pixels(base.canvas);
      let uneven = 0,
        sameAsNeighbour = 0,
        blocks = 0,
        outsideChanged = 0;
      for (let y = Y; y < Y + H; y++) {
        for (let x = X; x < X + W; x++) {
          const bx = X + 16 * Math.floor((x - X) / 16),
            by = Y + 16 * Math.floor((y - Y) / 16);
          if (out.at(x, y).join() !== out.at(bx, by).join()) uneven++;
        }
      }
      for (let by = Y; by < Y + H; by += 16) {
        for (let bx = X + 16; bx < X + W; bx += 16) {
          blocks++;
          if (out.at(bx, by).join() === out.at(bx - 1, by).join()) sameAsNeighbour++;
        }
      }
      for (const [x, y] of [
        [X - 1, Y],
        [X, Y - 1],
        [X + W, Y + H - 1],
        [X + W - 1, Y + H],
      ]) {
        if (out.at(x, y).join() !== src.at(x, y).join()) outsideChanged++;
      }
      return { uneven, sameAsNeighbour, blocks, outsideChanged };
    });
    assert.equal(r.uneven, 0);
    assert.equal(r.sameAsNeighbour, 0, `${r.sameAsNeighbour} of ${r.blocks} block borders show no change`);
    assert.equal(r.outsideChanged, 0);
  });

  it('draws a solid rectangle without shadow without outline; the shadow brings the outline', async () => {
    const r = await page.evaluate(() => {
      const ed = window.editor;
      const base = window.solidBase(100, 100, '#ffffff');
      const rect = (shadow) => ({
        id: 1,
        kind: 'rect',
        x1: 20,
        y1: 20,
        x2: 80,
        y2: 80,
        color: '#3b82f6',
        width: 8,
        fill: 'solid',
        shadow,
      });
      const plain = window.pixels(ed.flattenMarks(base, [rect(false)]));
      const shadowed = window.pixels(ed.flattenMarks(base, [rect(true)]));
      return {
        inside: plain.at(50, 20),
        above: plain.at(50, 17),
        left: plain.at(17, 50),
        shadowAbove: shadowed.at(50, 17),
      };
    });
    assert.deepEqual(r.inside, [59, 130, 246]);
    assert.deepEqual(r.above, [255, 255, 255]);
    assert.deepEqual(r.left, [255, 255, 255]);
    assert.deepEqual(r.shadowAbove, [59, 130, 246]);
  });

  it('draws a step of size 34 as a disc of radius 17 with a white ring 1.7 wide', async () => {
    const r = await page.evaluate(() => {
      const ed = window.editor;
      const base = window.solidBase(200, 200, '#808080');
      const step = {
        id: 1,
        kind: 'step',
        x1: 100,
        y1: 100,
        x2: 100,
        y2: 100,
        size: 34,
        color: '#ef4444',
        shadow: false,
      };
      const p = window.pixels(ed.flattenMarks(base, [step]));
      return {
        disc: p.at(88, 100),
        inner: p.at(114, 100),
        ringR: p.at(116, 100),
        ringL: p.at(83, 100),
        ringT: p.at(100, 83),
        out: p.at(118, 100),
        outT: p.at(100, 81),
      };
    });
    assert.deepEqual(r.disc, [239, 68, 68]);
    assert.deepEqual(r.inner, [239, 68, 68]);
    // Antialiasing mixes a little of the disc into the ring.
    for (const ring of [r.ringR, r.ringL, r.ringT]) near(ring, [255, 255, 255], 12);
    assert.deepEqual(r.out, [128, 128, 128]);
    assert.deepEqual(r.outT, [128, 128, 128]);
  });

  it('flattens to exactly the base size with nothing drawn beyond the marks', async () => {
    const r = await page.evaluate(() => {
      const ed = window.editor;
      const base = window.noiseBase(123, 45);
      const out = ed.flattenMarks(base, [
        {
          id: 1,
          kind: 'rect',
          x1: 30,
          y1: 10,
          x2: 60,
          y2: 30,
          color: '#22c55e',
          width: 2,
          fill: 'none',
          shadow: false,
        },
      ]);
      const p = window.pixels(out),
        src = window.pixels(base.canvas);
      let changed = 0;
      // A selection outline or handles would show just around the mark's bounds.
      for (let y = 0; y < 45; y++)
        for (let x = 0; x < 123; x++) {
          const nearMark = x >= 28 && x <= 62 && y >= 8 && y <= 32 && !(x >= 33 && x <= 57 && y >= 13 && y <= 27);
          if (!nearMark && p.at(x, y).join() !== src.at(x, y).join()) changed++;
        }
      return { size: [out.width, out.height], changed, markPixel: p.at(30, 20) };
    });
    assert.deepEqual(r.size, [123, 45]);
    assert.equal(r.changed, 0);
    assert.deepEqual(r.markPixel, [34, 197, 94]);
  });

  it('blurs from the base picture only, with one cache entry for equal boxes', async () => {
    const r = await page.evaluate(() => {
      const ed = window.editor;
      ed.effectCache.clear();
      const base = window.noiseBase(200, 100);
      const blur = (id) => ({ id, kind: 'blur', x1: 40, y1: 20, x2: 140, y2: 70, width: 4 });
      const pix = { id: 3, kind: 'pixelate', x1: 0, y1: 0, x2: 200, y2: 100, width: 4 };
      const alone = window.pixels(ed.flattenMarks(base, [blur(1)]));
      const over = window.pixels(ed.flattenMarks(base, [pix, blur(1), blur(2)]));
      // A mark listed before an effect still lies above it.
      const box = {
        id: 4,
        kind: 'rect',
        x1: 50,
        y1: 30,
        x2: 60,
        y2: 40,
        color: '#a855f7',
        fill: 'solid',
        shadow: false,
      };
      const under = window.pixels(ed.flattenMarks(base, [box, blur(1)]));
      return {
        size: ed.effectCache.size,
        same: alone.at(90, 45).join() === over.at(90, 45).join(),
        box: under.at(55, 35),
      };
    });
    assert.equal(r.size, 2);
    assert.equal(r.same, true);
    assert.deepEqual(r.box, [168, 85, 247]);
  });
});

describe('blur without the canvas filter', () => {
  it('comes close to the canvas blur, edges included', async () => {
    const r = await page.evaluate(() => {
      const ed = window.editor;
      const base = window.noiseBase(200, 120);
      const blur = { id: 1, kind: 'blur', x1: -10, y1: 30, x2: 120, y2: 100, width: 4 };
      ed.effectCache.clear();
      const works = ed.canvasBlurWorks();
      const native = window.pixels(ed.flattenMarks(base, [blur]));
      ed.effectCache.clear();
      ed.setCanvasBlurWorks(false);
      const fallback = window.pixels(ed.flattenMarks(base, [blur]));
      ed.setCanvasBlurWorks(null);
      ed.effectCache.clear();
      const src = window.pixels(base.canvas);
      let sum = 0,
        n = 0,
        worst = 0,
        fromSource = 0;
      for (let y = 30; y < 100; y++)
        for (let x = 0; x < 120; x++) {
          const a = native.at(x, y),
            b = fallback.at(x, y),
            o = src.at(x, y);
          for (let k = 0; k < 3; k++) {
            const d = Math.abs(a[k] - b[k]);
            sum += d;
            n++;
            worst = Math.max(worst, d);
            fromSource += Math.abs(o[k] - b[k]);
          }
        }
      return { works, mean: sum / n, worst, fromSource: fromSource / n };
    });
    assert.equal(r.works, true);
    assert.ok(r.mean < 1, `mean difference ${r.mean}`);
    assert.ok(r.worst < 8, `worst difference ${r.worst}`);
    // And it does blur: noise moves far from its source values.
    assert.ok(r.fromSource > 40, `mean change from the picture ${r.fromSource}`);
  });
});

describe('repaints through sprites', () => {
  it('look like direct drawing at any zoom and sub-pixel pan, and follow a changed mark', async () => {
    const r = await page.evaluate(() => {
      const ed = window.editor;
      const base = window.noiseBase(420, 300);
      const st = { ...ed.DEFAULT_EDITOR_STYLE, shadow: true, width: 5 };
      const make = (kind, id, x, y, x2, y2, extra = {}) => ({
        ...ed.createMark(kind, id, x, y, ed.newMarkStyle(kind, st, 1)),
        x2,
        y2,
        ...extra,
      });
      const marks = [
        make('rect', 1, 10, 10, 90, 70, { fill: 'soft', dash: 'dash' }),
        make('ellipse', 2, 100, 10, 180, 70, { alpha: 0.5 }),
        make('arrow', 3, 200, 20, 300, 60, { head: 'block' }),
        make('arrow', 4, 310, 20, 410, 20, { head: 'curved' }),
        make('arrow', 5, 30, 100, 33, 102, { head: 'double' }),
        make('line', 6, 60, 90, 150, 140),
        { ...make('pen', 7, 160, 100, 160, 100), pts: [160, 100, 190, 150, 220, 95, 260, 140] },
        { ...make('text', 8, 280, 100, 280, 100), text: 'Shadow\nyg', look: 'badge', italic: true },
        { ...make('callout', 9, 20, 170, 150, 230), text: 'A cloud of words', look: 'cloud' },
        { ...make('callout', 10, 170, 170, 280, 220), text: 'Leader', look: 'line', tx: 330, ty: 290 },
        { ...make('step', 11, 380, 200, 380, 200), size: 40 },
      ];
      const view = (zoom, ex, ey, sprites, list = marks) => {
        const c = ed.newCanvas(Math.ceil(420 * zoom) + 20, Math.ceil(300 * zoom) + 20);
        const ctx = ed.context2d(c);
        ctx.setTransform(zoom, 0, 0, zoom, ex, ey);
        ed.drawMarks(ctx, base, list, { sprites });
        return ed.context2d(c, true).getImageData(0, 0, c.width, c.height).data;
      };
      const worst = (a, b) => {
        let w = 0;
        for (let i = 0; i < a.length; i++) w = Math.max(w, Math.abs(a[i] - b[i]));
        return w;
      };
      const out = {};
      for (const [zoom, ex, ey] of [
        [1, 0, 0],
        [1, 3.4, 7.7],
        [0.5, 10.25, 2.5],
        [1.75, 4, 4],
      ]) {
        const direct = view(zoom, ex, ey, false);
        view(zoom, ex, ey, true);
        out[`${zoom}@${ex},${ey}`] = worst(direct, view(zoom, ex, ey, true));
      }
      // A new record for a moved mark is drawn anew, not from the old one's sprite.
      const moved = marks.map((m) => (m.id === 1 ? ed.moveMark(m, 200, 150) : m));
      view(1, 0, 0, true);
      out.moved = worst(view(1, 0, 0, false, moved), view(1, 0, 0, true, moved));
      return out;
    });
    // Translucent shadows composed in the sprite first round a little differently (seen: 3 or 4);
    // a cut-off mark or shadow would differ by far more.
    for (const [k, v] of Object.entries(r)) assert.ok(v <= 6, `${k}: a channel differs by ${v}`);
  });
});

describe('picture operations in Chromium', () => {
  it('turns, crops and filters whole pixels exactly', async () => {
    const r = await page.evaluate(() => {
      const ed = window.editor;
      const base = window.noiseBase(40, 30);
      const src = window.pixels(base.canvas);
      const rot = ed.rotateOrFlip(base, [{ id: 1, kind: 'step', x1: 10, y1: 20, x2: 10, y2: 20 }], 'rotR');
      const rp = window.pixels(rot.base.canvas);
      // (x, y) → (H − 1 − y, x) for pixel centres.
      let rotWrong = 0;
      for (let y = 0; y < 30; y++)
        for (let x = 0; x < 40; x++) if (rp.at(29 - y, x).join() !== src.at(x, y).join()) rotWrong++;
      const crop = ed.cropPicture(base, [{ id: 1, kind: 'rect', x1: 0, y1: 0, x2: 5, y2: 5 }], 10.4, 10.6, 100.5, 50.2);
      const cp = window.pixels(crop.base.canvas);
      const gray = window.pixels(ed.documentFilter(base, 'gray').canvas);
      const [r0, g0, b0] = src.at(3, 4);
      return {
        rotSize: [rot.base.canvas.width, rot.base.canvas.height],
        rotWrong,
        step: [rot.shapes[0].x1, rot.shapes[0].y1],
        cropSize: [crop.base.canvas.width, crop.base.canvas.height],
        cropPixel: cp.at(0, 0).join() === src.at(10, 11).join(),
        cropMark: [crop.shapes[0].x1, crop.shapes[0].y1],
        gray: gray.at(3, 4),
        luma: (77 * r0 + 150 * g0 + 29 * b0) >> 8,
        versions: rot.base.version > base.version,
      };
    });
    assert.deepEqual(r.rotSize, [30, 40]);
    assert.equal(r.rotWrong, 0);
    assert.deepEqual(r.step, [10, 10]);
    assert.deepEqual(r.cropSize, [30, 19]);
    assert.equal(r.cropPixel, true);
    assert.deepEqual(r.cropMark, [-10, -11]);
    assert.deepEqual(r.gray, [r.luma, r.luma, r.luma]);
    assert.equal(r.versions, true);
  });
});
