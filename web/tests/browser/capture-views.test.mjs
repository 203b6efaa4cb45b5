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

/**
 * The overlay's pixels at `points` as they are shown, without the magnifier and the hint (which
 * would cover some of them); `bare` also without anything drawn over the frozen screen.
 */
async function overlayPixels(page, points, bare) {
  const hidden = (bare ? '.overlay-draw, ' : '') + '.overlay-magnifier, .overlay-hint';
  const style = await page.addStyleTag({ content: `${hidden} { visibility: hidden !important; }` });
  const png = await page.screenshot();
  await style.evaluate((e) => e.remove());
  return page.evaluate(
    async ([b64, pts]) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return pts.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data]);
    },
    [png.toString('base64'), points],
  );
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
    const near = (got, want, tol = 3) =>
      got.length === want.length && got.every((v, i) => Math.abs(v - want[i]) <= tol);
    const GOLD = [226, 194, 124, 255];
    // A layer of colour (r, g, b) at opacity a laid over a pixel, as the screen shows it.
    const over = (below, [r, g, b], a) => [...[r, g, b].map((c, i) => Math.round(c * a + below[i] * (1 - a))), 255];
    const dimmed = (below) => over(below, [4, 8, 16], 0.45); // rgba(4,8,16,.45)

    const shown = (points, bare = false) => overlayPixels(page, points, bare);
    const waitFor = async (x, y, want) => {
      for (let t = 0; t < 100; t++) {
        if (near((await shown([[x, y]]))[0], want)) return;
        await page.waitForTimeout(100);
      }
      assert.fail(`view pixel (${x}, ${y}) never became ${want}`);
    };

    // The window under the pointer, view (100, 50, 300, 200): a dashed outline, 6 on and 4 off.
    await page.mouse.move(110, 60);
    await waitFor(103, 50, GOLD);
    const dashPoints = [
      [103, 50],
      [108, 50],
      [113, 50],
      [200, 150],
      [95, 150],
    ];
    const dashBase = await shown(dashPoints, true);
    const dashes = await shown(dashPoints);
    const dashWant = [GOLD, dashBase[1], GOLD, dashBase[3], dimmed(dashBase[4])];
    assert.deepEqual(
      dashes.map((p, i) => near(p, dashWant[i])),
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
    const outline = await shown(edges);
    assert.deepEqual(
      edges.filter((_, i) => !near(outline[i], GOLD)),
      [],
      'every pixel of the two-pixel outline is gold',
    );
    const aroundPoints = [
      [130, 170],
      [103, 153],
      [99, 170],
      [165, 170],
      [130, 192],
    ];
    const aroundBase = await shown(aroundPoints, true);
    const around = await shown(aroundPoints);
    assert.ok(
      near(around[0], aroundBase[0]) && near(around[1], aroundBase[1]),
      `the hole shows the frozen screen as it is: ${JSON.stringify([around, aroundBase])}`,
    );
    assert.ok(
      around.slice(2).every((p, i) => near(p, dimmed(aroundBase[i + 2]))),
      `outside is dimmed: ${JSON.stringify([around, aroundBase])}`,
    );

    // The size label in screen pixels, "120 × 80", on a dark box 28 above the selection.
    const [wide, narrow] = await page.evaluate(() => {
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = '600 13px Segoe UI, system-ui, sans-serif';
      return ['120 × 80', '60 × 40'].map((t) => ctx.measureText(t).width);
    });
    assert.ok(wide - narrow > 5, `the two labels differ in width (${wide}, ${narrow})`);
    const right = 100 + wide + 16;
    const boxPoints = [
      [103, 133],
      [Math.floor(right) - 3, 133],
      [Math.ceil(right) + 2, 133],
      [103, 120],
      [103, 146],
    ];
    const boxBase = await shown(boxPoints, true);
    const box = await shown(boxPoints);
    const label = (i) => over(dimmed(boxBase[i]), [11, 18, 32], 0.92);
    assert.ok(
      near(box[0], label(0)) && near(box[1], label(1)),
      `the label box spans ${right - 100}: ${JSON.stringify(box)}`,
    );
    assert.ok(
      box.slice(2).every((p, i) => near(p, dimmed(boxBase[i + 2]))),
      `nothing beside the label box: ${JSON.stringify(box)}`,
    );
    const textRow = [];
    for (let y = 124; y < 144; y++) for (let x = 100; x < Math.ceil(right); x++) textRow.push([x, y]);
    const inBox = await shown(textRow);
    const lit = textRow.filter((_, i) => inBox[i][0] > 150 && inBox[i][1] > 130);
    const xs = lit.map(([x]) => x);
    assert.ok(lit.length > 40, `the label's text is drawn (${lit.length} light pixels)`);
    assert.ok(
      Math.min(...xs) >= 107 && Math.max(...xs) <= 109 + wide && Math.max(...xs) > 108 + narrow,
      `the text runs from 108 for the width of "120 × 80" (${Math.min(...xs)}..${Math.max(...xs)})`,
    );

    // The crosshair through the pointer, (160, 190): one row and one column across the view.
    const crossPoints = [
      [5, 190],
      [795, 190],
      [160, 5],
      [160, 595],
      [5, 191],
      [161, 5],
    ];
    const crossBase = await shown(crossPoints, true);
    const cross = await shown(crossPoints);
    const line = (i) => over(dimmed(crossBase[i]), [124, 196, 255], 0.55);
    assert.deepEqual(
      cross.map((p, i) => near(p, i < 4 ? line(i) : dimmed(crossBase[i]))),
      [true, true, true, true, true, true],
      `the crosshair: ${JSON.stringify([cross, crossBase])}`,
    );
    await page.keyboard.press('Escape');
    await page.mouse.up();
    assert.deepEqual(problems, []);
    await page.close();

    // Grids: the page, then two boxes; each box gets a gold disc with its number in capture
    // order (top row first), whatever order they were drawn in.
    const grids = await openOverlay('grids');
    const gpage = grids.page;
    const gshown = (points, bare = false) => overlayPixels(gpage, points, bare);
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
    for (let t = 0; t < 100 && !near((await gshown([[upper.x + 16, upper.y + 16 - 9]]))[0], GOLD); t++) {
      await gpage.waitForTimeout(100);
    }
    const disc = async (b) => {
      const cx = b.x + 16;
      const cy = b.y + 16;
      const ringPoints = [
        [cx + 9, cy],
        [cx - 9, cy],
        [cx, cy + 10],
        [cx + 14, cy + 14],
      ];
      const ring = await gshown(ringPoints);
      const ringBase = await gshown(ringPoints, true);
      const cells = [];
      for (let y = cy - 8; y <= cy + 8; y++) for (let x = cx - 8; x <= cx + 8; x++) cells.push([x, y]);
      const inside = await gshown(cells);
      const mask = inside.map((p) => p[3] > 200 && p[0] < 90 && p[2] < 130);
      return { ring, ringBase, mask, dark: mask.filter(Boolean).length };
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
    for (const [name, d] of [
      ['1', one],
      ['2', two],
    ]) {
      assert.ok(
        d.ring.slice(0, 3).every((p) => near(p, GOLD)),
        `disc ${name} is gold round its number: ${JSON.stringify(d.ring)}`,
      );
      const fill = over(dimmed(d.ringBase[3]), [226, 194, 124], 0.16);
      assert.ok(near(d.ring[3], fill, 4), `box ${name} is tinted beyond its disc: ${JSON.stringify(d.ring[3])}`);
      assert.ok(d.dark > 8, `disc ${name} holds a dark number (${d.dark} pixels)`);
    }
    assert.ok(
      differ(one.mask, glyphs[0]) < differ(one.mask, glyphs[1]) &&
        differ(two.mask, glyphs[1]) < differ(two.mask, glyphs[0]),
      `the upper box shows "1", the lower "2" (${[one, two].map((d) => glyphs.map((g) => differ(d.mask, g)))})`,
    );
    const linePoints = [
      [lower.x, lower.y + 40],
      [100, 150],
    ];
    const linesBase = await gshown(linePoints, true);
    const lines = await gshown(linePoints);
    assert.ok(near(lines[0], GOLD), `the box has a gold outline: ${JSON.stringify(lines[0])}`);
    const pageLine = over(dimmed(linesBase[1]), [124, 196, 255], 0.9);
    assert.ok(near(lines[1], pageLine), `the page has a blue outline: ${JSON.stringify(lines[1])}`);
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
