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
