// The capture windows' views (selection overlay, scrolling bar) in Debian's Chromium with a
// stand-in for the shell: commands are answered and recorded by a fetch wrapper, the frozen
// screen is a BMP served from the test's own server, and the mouse and keys are real input.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startServer, watchErrors } from './serve.mjs';

// The virtual screen: 1600 × 1200 from x -400, shown in an 800 × 600 view, so 2 screen pixels
// per view pixel and view (x, y) is screen (2x - 400, 2y).
const ORIGIN = { x: -400, y: 0, w: 1600, h: 1200 };
const VIEW = { width: 800, height: 600 };
const WIN = { h: 400, w: 600, x: -200, y: 100 }; // view (100, 50, 300, 200)
const PART = { h: 100, w: 200, x: -100, y: 200 }; // view (150, 100, 100, 50)

/** The frozen screen's colour at an image pixel: every pixel differs from its neighbours. */
const colourAt = (x, y) => [x & 255, y & 255, ((x >> 8) << 4) | (y >> 8)];

function shotBmp(w, h) {
  const row = w * 3;
  const data = Buffer.alloc(54 + row * h);
  data.write('BM', 0, 'latin1');
  data.writeUInt32LE(data.length, 2);
  data.writeUInt32LE(54, 10);
  data.writeUInt32LE(40, 14);
  data.writeInt32LE(w, 18);
  data.writeInt32LE(-h, 22); // top-down rows
  data.writeUInt16LE(1, 26);
  data.writeUInt16LE(24, 28);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const [r, g, b] = colourAt(x, y);
      const at = 54 + y * row + x * 3;
      data[at] = b;
      data[at + 1] = g;
      data[at + 2] = r;
    }
  }
  return data;
}

/** How often the frozen screen was asked for as a picture file. */
let shotLoads = 0;

/** The test's server: web/dist, and the frozen screen `shot` at /zcap/shot. */
function serveWithShot(shot) {
  return startServer((pathname, res) => {
    if (pathname !== '/zcap/shot') return false;
    shotLoads += 1;
    res.writeHead(200, { 'content-type': 'image/bmp', 'cache-control': 'no-store' }).end(shot);
    return true;
  });
}

/** Runs in the page before its bundle: the shell's globals, the command channel and zcap. */
function fakeBridge({ label, view, answers, zcap, held = [] }) {
  window.__ZEPHRAN_LABEL = label;
  window.__ZEPHRAN_VIEW = view;
  window.__sent = [];
  // Commands named in `held` are answered once the test calls window.__release().
  const release = new Promise((resolve) => (window.__release = resolve));
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = String(input);
    if (!url.startsWith('ipc://localhost/')) return realFetch(input, init);
    const name = decodeURIComponent(url.slice('ipc://localhost/'.length));
    window.__sent.push({ name, args: JSON.parse(init?.body ?? 'null') });
    if (held.includes(name)) await release;
    if (name in answers) return new Response(JSON.stringify(answers[name]), { status: 200 });
    if (name.startsWith('plugin:') || name in { overlay_done: 1, overlay_grids_done: 1, scroll_control: 1 }) {
      return new Response('null', { status: 200 });
    }
    return new Response(`Command ${name} not found`, { status: 400 });
  };
  const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
  Object.defineProperty(HTMLImageElement.prototype, 'src', {
    get() {
      return src.get.call(this);
    },
    set(v) {
      src.set.call(this, String(v).replace(/^zcap:\/\/localhost\//, zcap));
    },
  });
}

let server, browser, base;

before(async () => {
  server = await serveWithShot(shotBmp(ORIGIN.w, ORIGIN.h));
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await launch({ viewport: VIEW });
});

after(async () => {
  await browser?.close();
  await new Promise((r) => server?.close(r));
});

/** Runs in the page before its bundle: the shell's pixel pipe, answering with the frozen screen. */
function fakePixelPipe({ w, h }) {
  window.__piped = [];
  window.__tbPixels = async (path) => {
    window.__piped.push(path);
    if (path !== '/shot') throw new Error('the picture is not available');
    const data = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const at = (y * w + x) * 4;
        data[at] = x & 255;
        data[at + 1] = y & 255;
        data[at + 2] = ((x >> 8) << 4) | (y >> 8);
        data[at + 3] = 255;
      }
    }
    return { width: w, height: h, data };
  };
}

async function openView(view, answers = {}, viewport = VIEW, pipe = false, held = []) {
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  const problems = watchErrors(page, []);
  await page.addInitScript(fakeBridge, { label: `${view}-0`, view, answers, zcap: `${base}/zcap/`, held });
  if (pipe) await page.addInitScript(fakePixelPipe, { w: ORIGIN.w, h: ORIGIN.h });
  await page.goto(`${base}/index.html`);
  return { page, problems };
}

const sent = (page) => page.evaluate(() => window.__sent);
const names = async (page) => (await sent(page)).map((s) => s.name);

async function waitForCommand(page, name) {
  await page.waitForFunction((n) => window.__sent.some((s) => s.name === n), name, { timeout: 20000 });
}

/** An overlay of the given kind, loaded, shown and focused. */
async function openOverlay(kind, pipe = false) {
  const opened = await openView(
    'overlay',
    { overlay_info: { origin: ORIGIN, kind, windows: [{ parts: [PART], r: WIN, title: 'w' }], cursor: [0, 0] } },
    VIEW,
    pipe,
  );
  await waitForCommand(opened.page, 'plugin:window|set_focus');
  assert.deepEqual(await names(opened.page), ['overlay_info', 'plugin:window|show', 'plugin:window|set_focus']);
  return opened;
}

async function finalCommands(page, name) {
  await waitForCommand(page, name);
  return (await sent(page)).slice(3);
}

describe('the selection overlay', () => {
  it('shows the frozen screen, and a real drag sends the dragged box in screen pixels', async () => {
    const { page, problems } = await openOverlay('region');
    const img = page.locator('img.overlay-shot');
    assert.equal(await img.getAttribute('draggable'), 'false');
    assert.deepEqual(await img.evaluate((e) => [e.naturalWidth, e.naturalHeight, e.complete]), [1600, 1200, true]);
    assert.equal(
      await page.locator('.overlay-hint').textContent(),
      'Drag a box, or click a window (wheel = bigger / smaller part) · Enter takes it · A = all screens · Esc cancels',
    );

    await page.mouse.move(400, 300);
    // The magnifier's middle cell is the image pixel under the pointer, screen (400, 600).
    const centre = await page
      .locator('.overlay-magnifier canvas')
      .evaluate((c) => [...c.getContext('2d').getImageData(60, 60, 1, 1).data]);
    assert.deepEqual(centre, [...colourAt(800, 600), 255]);
    assert.equal(await page.locator('.overlay-coords').textContent(), '400, 600');

    await page.mouse.down();
    await page.mouse.move(450, 340, { steps: 5 });
    await page.mouse.move(500, 380, { steps: 5 });
    await page.mouse.up();
    assert.deepEqual(await finalCommands(page, 'overlay_done'), [
      { name: 'overlay_done', args: { rect: { x: 400, y: 600, w: 200, h: 160 } } },
    ]);
    // Nothing more after the final command, whatever follows.
    await page.keyboard.press('Escape');
    await page.mouse.click(200, 100);
    assert.equal((await sent(page)).length, 4);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('does what the user did before the session was known, in order, once it is', async () => {
    // The back end shows the window, with the frozen screen dimmed, before the page has the
    // session: a click on the window then takes the window once overlay_info answers.
    const { page, problems } = await openView(
      'overlay',
      {
        overlay_info: {
          origin: ORIGIN,
          kind: 'region',
          windows: [{ parts: [PART], r: WIN, title: 'w' }],
          cursor: [0, 0],
        },
      },
      VIEW,
      false,
      ['overlay_info'],
    );
    await waitForCommand(page, 'overlay_info');
    await page.mouse.move(130, 70);
    await page.mouse.down();
    await page.mouse.up();
    assert.deepEqual(await names(page), ['overlay_info']);
    await page.evaluate(() => window.__release());
    await waitForCommand(page, 'overlay_done');
    assert.deepEqual(
      (await sent(page)).find((c) => c.name === 'overlay_done'),
      { name: 'overlay_done', args: { rect: WIN } },
    );
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('takes the frozen screen in one piece from the pixel pipe, and magnifies its true pixels', async () => {
    const loadsBefore = shotLoads;
    const { page, problems } = await openOverlay('region', true);
    assert.deepEqual(await page.evaluate(() => window.__piped), ['/shot']);
    const shot = page.locator('canvas.overlay-shot');
    assert.deepEqual(await shot.evaluate((c) => [c.width, c.height]), [1600, 1200]);
    // Stretched over the view like the image it stands for, under the drawing canvas.
    assert.deepEqual(await shot.evaluate((c) => [c.clientWidth, c.clientHeight]), [800, 600]);
    assert.equal(shotLoads, loadsBefore);

    await page.mouse.move(400, 300);
    const centre = await page
      .locator('.overlay-magnifier canvas')
      .evaluate((c) => [...c.getContext('2d').getImageData(60, 60, 1, 1).data]);
    assert.deepEqual(centre, [...colourAt(800, 600), 255]);
    await page.keyboard.press('Escape');
    assert.deepEqual(await finalCommands(page, 'overlay_done'), [{ name: 'overlay_done', args: { rect: null } }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('a click takes the window under the pointer; the wheel steps to its part and back', async () => {
    const { page, problems } = await openOverlay('region');
    await page.mouse.move(160, 110);
    await page.mouse.wheel(0, -100);
    await page.mouse.wheel(0, 100);
    await page.mouse.move(161, 111);
    await page.mouse.click(161, 111);
    assert.deepEqual(await finalCommands(page, 'overlay_done'), [{ name: 'overlay_done', args: { rect: WIN } }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('a part chosen with the wheel is taken with Enter', async () => {
    const { page, problems } = await openOverlay('region');
    await page.mouse.move(160, 110);
    await page.mouse.wheel(0, -100);
    await page.keyboard.press('Enter');
    assert.deepEqual(await finalCommands(page, 'overlay_done'), [{ name: 'overlay_done', args: { rect: PART } }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('Esc cancels', async () => {
    const { page, problems } = await openOverlay('scroll');
    await page.mouse.move(160, 110);
    await page.keyboard.press('Escape');
    assert.deepEqual(await finalCommands(page, 'overlay_done'), [{ name: 'overlay_done', args: { rect: null } }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('grids: the page by a click, two boxes by drags, Backspace, Enter sends them in the drawn order', async () => {
    const { page, problems } = await openOverlay('grids');
    const hint = page.locator('.overlay-hint');
    await page.mouse.move(160, 110);
    await page.mouse.wheel(0, 100); // from the part up to the whole window
    await page.mouse.move(161, 111);
    await page.mouse.click(161, 111);
    await hint.filter({ hasText: '(0 so far)' }).waitFor();

    const drag = async (x0, y0, x1, y1) => {
      await page.mouse.move(x0, y0);
      await page.mouse.down();
      await page.mouse.move(x1, y1, { steps: 4 });
      await page.mouse.up();
    };
    await drag(250, 60, 350, 120);
    await drag(110, 100, 200, 140);
    await drag(120, 200, 180, 240);
    await hint.filter({ hasText: '(3 so far)' }).waitFor();
    await page.keyboard.press('Backspace');
    await hint.filter({ hasText: '(2 so far)' }).waitFor();
    await page.keyboard.press('Enter');
    assert.deepEqual(await finalCommands(page, 'overlay_grids_done'), [
      {
        name: 'overlay_grids_done',
        args: {
          page: WIN,
          grids: [
            { x: 100, y: 120, w: 200, h: 120 },
            { x: -180, y: 200, w: 180, h: 80 },
          ],
        },
      },
    ]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('draws the outline (solid while dragging, dashed on a window), the size label and the numbered discs', async () => {
    const { page, problems } = await openOverlay('region');
    const canvas = page.locator('canvas.overlay-layer');
    /** The overlay canvas's RGBA at view pixels, read once per frame asked for. */
    const pixels = (points) =>
      canvas.evaluate((c, pts) => pts.map(([x, y]) => [...c.getContext('2d').getImageData(x, y, 1, 1).data]), points);
    const near = (got, want, tol = 3) =>
      got.length === want.length && got.every((v, i) => Math.abs(v - want[i]) <= tol);
    const GOLD = [226, 194, 124, 255];
    const DIM = [4, 8, 16, 115]; // rgba(4,8,16,.45)
    const CLEAR = [0, 0, 0, 0];
    // One layer of colour (r, g, b, a) laid over DIM, as the canvas composes it.
    const overDim = (r, g, b, a) => {
      const out = a + 0.45 * (1 - a);
      const mix = (s, d) => Math.round((s * a + d * 0.45 * (1 - a)) / out);
      return [mix(r, 4), mix(g, 8), mix(b, 16), Math.round(out * 255)];
    };
    const waitFor = (x, y, want) =>
      page.waitForFunction(
        ([px, py, w]) => {
          const d = document.querySelector('canvas.overlay-layer').getContext('2d').getImageData(px, py, 1, 1).data;
          return w.every((v, i) => Math.abs(d[i] - v) <= 3);
        },
        [x, y, want],
        { timeout: 20000 },
      );

    // The window under the pointer, view (100, 50, 300, 200): a dashed outline, 6 on and 4 off.
    await page.mouse.move(110, 60);
    await waitFor(103, 50, GOLD);
    const dashes = await pixels([
      [103, 50],
      [108, 50],
      [113, 50],
      [200, 150],
      [95, 150],
    ]);
    assert.deepEqual(
      dashes.map((p, i) => near(p, [GOLD, CLEAR, GOLD, CLEAR, DIM][i])),
      [true, true, true, true, true],
      JSON.stringify(dashes),
    );

    // A drag of view (100, 150) to (160, 190): a solid 2-pixel gold outline round a clear hole.
    await page.mouse.move(100, 150);
    await page.mouse.down();
    await page.mouse.move(130, 170, { steps: 3 });
    await page.mouse.move(160, 190, { steps: 3 });
    await waitFor(158, 170, GOLD);
    const edges = [];
    for (let x = 102; x < 156; x++) edges.push([x, 150], [x, 151], [x, 188], [x, 189]);
    for (let y = 152; y < 188; y++) edges.push([100, y], [101, y], [158, y], [159, y]);
    const outline = await pixels(edges);
    assert.deepEqual(
      edges.filter((_, i) => !near(outline[i], GOLD)),
      [],
      'every pixel of the two-pixel outline is gold',
    );
    const around = await pixels([
      [130, 170],
      [103, 153],
      [99, 170],
      [165, 170],
      [130, 192],
    ]);
    assert.ok(near(around[0], CLEAR) && near(around[1], CLEAR), `the hole is clear: ${JSON.stringify(around)}`);
    assert.ok(
      around.slice(2).every((p) => near(p, DIM)),
      `outside is dimmed: ${JSON.stringify(around)}`,
    );

    // The size label in screen pixels, "120 × 80", on a dark box 28 above the selection.
    const [wide, narrow] = await page.evaluate(() => {
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = '600 13px Segoe UI, system-ui, sans-serif';
      return ['120 × 80', '60 × 40'].map((t) => ctx.measureText(t).width);
    });
    assert.ok(wide - narrow > 5, `the two labels differ in width (${wide}, ${narrow})`);
    const LABEL = overDim(11, 18, 32, 0.92);
    const right = 100 + wide + 16;
    const box = await pixels([
      [103, 133],
      [Math.floor(right) - 3, 133],
      [Math.ceil(right) + 2, 133],
      [103, 120],
      [103, 146],
    ]);
    assert.ok(near(box[0], LABEL) && near(box[1], LABEL), `the label box spans ${right - 100}: ${JSON.stringify(box)}`);
    assert.ok(
      box.slice(2).every((p) => near(p, DIM)),
      `nothing beside the label box: ${JSON.stringify(box)}`,
    );
    const textRow = [];
    for (let y = 124; y < 144; y++) for (let x = 100; x < Math.ceil(right); x++) textRow.push([x, y]);
    const inBox = await pixels(textRow);
    const lit = textRow.filter((_, i) => inBox[i][0] > 150 && inBox[i][1] > 130);
    const xs = lit.map(([x]) => x);
    assert.ok(lit.length > 40, `the label's text is drawn (${lit.length} light pixels)`);
    assert.ok(
      Math.min(...xs) >= 107 && Math.max(...xs) <= 109 + wide && Math.max(...xs) > 108 + narrow,
      `the text runs from 108 for the width of "120 × 80" (${Math.min(...xs)}..${Math.max(...xs)})`,
    );
    await page.keyboard.press('Escape');
    await page.mouse.up();
    assert.deepEqual(problems, []);
    await page.close();

    // Grids: the page, then two boxes; each box gets a gold disc with its number in capture
    // order (top row first), whatever order they were drawn in.
    const grids = await openOverlay('grids');
    const gpage = grids.page;
    const gpixels = (points) =>
      gpage
        .locator('canvas.overlay-layer')
        .evaluate((c, pts) => pts.map(([x, y]) => [...c.getContext('2d').getImageData(x, y, 1, 1).data]), points);
    await gpage.mouse.move(160, 110);
    await gpage.mouse.wheel(0, 100);
    await gpage.mouse.move(161, 111);
    await gpage.mouse.click(161, 111);
    const hint = gpage.locator('.overlay-hint');
    await hint.filter({ hasText: '(0 so far)' }).waitFor();
    const drag = async (x0, y0, x1, y1) => {
      await gpage.mouse.move(x0, y0);
      await gpage.mouse.down();
      await gpage.mouse.move(x1, y1, { steps: 4 });
      await gpage.mouse.up();
    };
    const lower = { x: 120, y: 150 }; // drawn first, numbered 2
    const upper = { x: 250, y: 60 }; // drawn second, numbered 1
    await drag(lower.x, lower.y, lower.x + 100, lower.y + 80);
    await drag(upper.x, upper.y, upper.x + 130, upper.y + 60);
    await hint.filter({ hasText: '(2 so far)' }).waitFor();
    await gpage.mouse.move(790, 590);
    await gpage.waitForFunction(() => {
      const d = document.querySelector('canvas.overlay-layer').getContext('2d').getImageData(100, 400, 1, 1).data;
      return d[3] > 0;
    });
    const disc = async (b) => {
      const cx = b.x + 16;
      const cy = b.y + 16;
      const ring = await gpixels([
        [cx + 9, cy],
        [cx - 9, cy],
        [cx, cy + 10],
        [cx + 14, cy + 14],
      ]);
      const cells = [];
      for (let y = cy - 8; y <= cy + 8; y++) for (let x = cx - 8; x <= cx + 8; x++) cells.push([x, y]);
      const inside = await gpixels(cells);
      const mask = inside.map((p) => p[3] > 200 && p[0] < 90 && p[2] < 130);
      return { ring, mask, dark: mask.filter(Boolean).length };
    };
    // The digits as Chromium draws them in that font on a gold disc, as masks of dark pixels.
    const glyphs = await gpage.evaluate(() =>
      ['1', '2'].map((n) => {
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.fillStyle = '#E2C27C';
        ctx.fillRect(0, 0, 40, 40);
        ctx.font = '700 13px Segoe UI, system-ui, sans-serif';
        ctx.textAlign = 'center';
        ctx.fillStyle = '#011F36';
        ctx.fillText(n, 16, 21);
        const d = ctx.getImageData(8, 8, 17, 17).data;
        return Array.from({ length: 17 * 17 }, (_, i) => d[i * 4] < 90 && d[i * 4 + 2] < 130);
      }),
    );
    const differ = (a, b) => a.filter((v, i) => v !== b[i]).length;
    const one = await disc(upper);
    const two = await disc(lower);
    const FILL = overDim(226, 194, 124, 0.16);
    for (const [name, d] of [
      ['1', one],
      ['2', two],
    ]) {
      assert.ok(
        d.ring.slice(0, 3).every((p) => near(p, GOLD)),
        `disc ${name} is gold round its number: ${JSON.stringify(d.ring)}`,
      );
      assert.ok(near(d.ring[3], FILL, 4), `box ${name} is tinted beyond its disc: ${JSON.stringify(d.ring[3])}`);
      assert.ok(d.dark > 8, `disc ${name} holds a dark number (${d.dark} pixels)`);
    }
    assert.ok(
      differ(one.mask, glyphs[0]) < differ(one.mask, glyphs[1]) &&
        differ(two.mask, glyphs[1]) < differ(two.mask, glyphs[0]),
      `the upper box shows "1", the lower "2" (${[one, two].map((d) => glyphs.map((g) => differ(d.mask, g)))})`,
    );
    const PAGE = overDim(124, 196, 255, 0.9);
    const lines = await gpixels([
      [lower.x, lower.y + 40],
      [100, 150],
    ]);
    assert.ok(near(lines[0], GOLD), `the box has a gold outline: ${JSON.stringify(lines[0])}`);
    assert.ok(near(lines[1], PAGE), `the page has a blue outline: ${JSON.stringify(lines[1])}`);
    await gpage.keyboard.press('Escape');
    assert.deepEqual(grids.problems, []);
    await gpage.close();
  });

  it('cancels when the capture is gone', async () => {
    const { page } = await openView('overlay', {});
    await waitForCommand(page, 'overlay_done');
    assert.deepEqual(await sent(page), [
      { name: 'overlay_info', args: {} },
      { name: 'overlay_done', args: { rect: null } },
    ]);
    await page.close();
  });
});

describe('the scrolling bar', () => {
  it('shows the progress, keeps its buttons on a long message, and sends finish and cancel', async () => {
    const { page, problems } = await openView('bar', {}, { width: 600, height: 64 });
    await waitForCommand(page, 'plugin:event|listen');
    await page.getByText('Starting…').waitFor();
    await page.evaluate(() =>
      window.__zephranDeliver('scroll-progress', {
        frames: 12,
        w: 1280,
        h: 9410,
        auto: false,
        msg: 'Scroll the page in any direction, then press Done or Esc. '.repeat(4),
      }),
    );
    await page.getByText('Scrolling capture · 12 frames · 1280 × 9410 px').waitFor();
    for (const name of ['Done', 'Throw away']) {
      const box = await page.getByRole('button', { name }).boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= 600, `${name} inside the bar: ${JSON.stringify(box)}`);
    }
    await page.getByRole('button', { name: 'Done' }).click();
    await page.getByRole('button', { name: 'Throw away' }).click();
    await page.waitForFunction(() => window.__sent.filter((s) => s.name === 'scroll_control').length === 2);
    assert.deepEqual(
      (await sent(page)).filter((s) => s.name === 'scroll_control').map((s) => s.args),
      [{ action: 'finish' }, { action: 'cancel' }],
    );
    assert.equal((await names(page)).includes('plugin:window|start_dragging'), false);
    await page.getByText('Scrolling capture · 12 frames').click();
    await waitForCommand(page, 'plugin:window|start_dragging');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
