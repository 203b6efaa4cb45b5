// The editor view in Debian's Chromium, driven by real pointer, wheel and key events: fitting,
// wheel zoom, Shift while drawing, the crop, a picture that cannot load, and typing texts.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { chromium } from 'playwright-core';
import { CHROMIUM, bundleEditorView } from './editor-bundle.mjs';

let browser, page, server, missing;
const problems = [];

before(async () => {
  const code = await bundleEditorView();
  // An empty page (web storage needs an origin); every other address answers 404.
  server = createServer((req, res) =>
    req.url === '/'
      ? res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>editor</title>')
      : res.writeHead(404).end(),
  );
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  missing = `http://127.0.0.1:${server.address().port}/result/404`;
  browser = await chromium.launch(CHROMIUM);
  page = await browser.newPage({ viewport: { width: 1300, height: 950 } });
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on(
    'console',
    (msg) => msg.type() === 'error' && !msg.text().includes('404') && problems.push(`console: ${msg.text()}`),
  );
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.addStyleTag({ content: code.css });
  await page.addScriptTag({ content: code.js });
  await page.evaluate(() => {
    // A picture of one colour with a darker left half, as a data address.
    window.picture = (w, h) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const ctx = c.getContext('2d');
      ctx.fillStyle = 'rgb(0,128,255)';
      ctx.fillRect(0, 0, w, h);
      return c.toDataURL('image/png');
    };
    window.stagePixel = (x, y) => {
      const c = document.querySelector('[data-testid="stage-canvas"]');
      return Array.from(c.getContext('2d').getImageData(x, y, 1, 1).data);
    };
    window.copiedMarks = () => JSON.parse(localStorage.getItem('tamberlyn.marks') ?? 'null')?.shapes ?? null;
  });
});

after(async () => {
  await browser?.close();
  await new Promise((r) => server?.close(r));
  assert.deepEqual(problems, []);
});

/** Opens the editor on a w × h picture with its stage exactly W × H CSS pixels. */
async function openEditor(w, h, W = 1200, H = 800) {
  // The bars take what they take; the window is sized so that the stage gets W × H.
  await page.evaluate((url) => window.editorView.mount({ url, w: 1, h: 1, source: 'file' }), missing);
  await page.getByText('The picture could not be loaded.').waitFor();
  const box = await page.getByTestId('stage').boundingBox();
  const vp = page.viewportSize();
  await page.setViewportSize({
    width: Math.round(vp.width + W - box.width),
    height: Math.round(vp.height + H - box.height),
  });
  await page.evaluate(
    ([url, pw, ph]) => window.editorView.mount({ url, w: pw, h: ph, source: 'region' }),
    [await page.evaluate(([a, b]) => window.picture(a, b), [w, h]), w, h],
  );
  await page.getByText(`${w} × ${h} px`).waitFor();
  const stage = await page.getByTestId('stage-canvas').boundingBox();
  assert.deepEqual([stage.width, stage.height], [W, H]);
  // Whole pixels: Chromium reports a press at a fractional position rounded otherwise than moves.
  assert.ok(Number.isInteger(stage.x) && Number.isInteger(stage.y), `the stage lies at ${stage.x}, ${stage.y}`);
  return stage;
}

const readout = () => page.getByTestId('zoom').textContent();
const blue = [0, 128, 255, 255];

describe('the editor view in Chromium', () => {
  it('fits a 1000 × 5000 picture into a 1200 × 800 stage at 100 %, 100 from the left and 24 from the top', async () => {
    await openEditor(1000, 5000);
    assert.equal(await readout(), '100%');
    const at = (x, y) => page.evaluate(([a, b]) => window.stagePixel(a, b), [x, y]);
    assert.deepEqual(await at(100, 24), blue);
    assert.deepEqual(await at(1099, 799), blue);
    assert.notDeepEqual(await at(99, 400), blue);
    assert.notDeepEqual(await at(500, 23), blue);
    assert.notDeepEqual(await at(1100, 400), blue);
  });

  it('zooms with Ctrl + wheel about the pointer: from 200 % a wheel step of 100 gives 172 %', async () => {
    const stage = await openEditor(400, 300);
    await page.keyboard.press('1');
    assert.equal(await readout(), '100%');
    await page.mouse.move(stage.x + 500, stage.y + 300);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -Math.log(2) / 0.0015);
    await page.waitForFunction(() => document.querySelector('[data-testid="zoom"]').textContent === '200%');
    // The picture's corner at (400, 250) on the stage moved away from the pointer by the zoom.
    await page.mouse.wheel(0, 100);
    await page.waitForFunction(() => document.querySelector('[data-testid="zoom"]').textContent === '172%');
    await page.keyboard.up('Control');
    const z = 2 * Math.exp(-0.15);
    // The picture point under the pointer, (100, 50), is still there.
    const left = 500 - 100 * z;
    const top = 300 - 50 * z;
    const at = (x, y) => page.evaluate(([a, b]) => window.stagePixel(a, b), [x, y]);
    assert.deepEqual(await at(Math.ceil(left) + 1, Math.ceil(top) + 1), blue);
    assert.notDeepEqual(await at(Math.floor(left) - 2, Math.ceil(top) + 5), blue);
  });

  it('with Shift a sideways ellipse drag makes a circle and a line at 50° snaps to 45°, length kept', async () => {
    const stage = await openEditor(400, 300);
    // The picture sits at (400, 250) on the stage at 100 %.
    const P = (x, y) => [stage.x + 400 + x, stage.y + 250 + y];
    await page.keyboard.press('e');
    await page.mouse.move(...P(50, 40));
    await page.keyboard.down('Shift');
    await page.mouse.down();
    await page.mouse.move(...P(90, 40), { steps: 4 });
    await page.mouse.move(...P(130, 40), { steps: 4 });
    await page.mouse.up();
    await page.keyboard.press('l');
    await page.mouse.move(...P(100, 100));
    await page.mouse.down();
    const a = (50 * Math.PI) / 180;
    await page.mouse.move(...P(100 + 100 * Math.cos(a), 100 + 100 * Math.sin(a)), { steps: 6 });
    await page.mouse.up();
    await page.keyboard.up('Shift');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Copy All Marks' }).click();
    const [circle, line] = await page.evaluate(() => window.copiedMarks());
    assert.equal(circle.kind, 'ellipse');
    assert.deepEqual([circle.x1, circle.y1, circle.x2, circle.y2], [50, 40, 130, 120]);
    assert.equal(line.kind, 'line');
    const dx = line.x2 - line.x1;
    const dy = line.y2 - line.y1;
    assert.ok(Math.abs(dx - dy) < 1e-6, `${dx}, ${dy} is not at 45°`);
    assert.ok(Math.abs(Math.hypot(dx, dy) - 100) < 1, `length ${Math.hypot(dx, dy)}`);
  });

  it('keeps a crop that starts outside the picture inside it, and Enter applies it', async () => {
    const stage = await openEditor(400, 300);
    await page.keyboard.press('c');
    await page.mouse.move(stage.x + 350, stage.y + 180);
    await page.mouse.down();
    await page.mouse.move(stage.x + 450, stage.y + 300, { steps: 3 });
    await page.mouse.move(stage.x + 500, stage.y + 350, { steps: 3 });
    await page.mouse.up();
    await page.getByText('Drag the area to keep, then Apply (Enter). 100 × 100 px').waitFor();
    await page.getByRole('button', { name: 'Apply crop' }).waitFor();
    await page.keyboard.press('Enter');
    await page.getByText('100 × 100 px · Region').waitFor();
    assert.equal(await page.locator('.ed-tool.is-on').getAttribute('data-tool'), 'select');
  });

  it('"Resize…" offers the current width as the answer; accepting 50% halves the picture', async () => {
    await openEditor(400, 300);
    await page.getByRole('button', { name: 'Picture' }).click();
    const asked = page.waitForEvent('dialog');
    // The click ends only once the prompt is answered.
    const click = page.getByRole('menuitem', { name: 'Resize…' }).click();
    const d = await asked;
    const seen = [d.type(), d.message(), d.defaultValue()];
    await d.accept('50%');
    await click;
    assert.deepEqual(seen, [
      'prompt',
      'New width in pixels (now 400 × 300). Height follows. You can also type a percentage like 50%.',
      '400',
    ]);
    await page.getByText('200 × 150 px · Region').waitFor();
  });

  it('says "The picture could not be loaded." for a picture answering 404, and saves nothing', async () => {
    await page.evaluate((url) => window.editorView.mount({ url, w: 10, h: 10, source: 'region', lib: 'x' }), missing);
    await page.getByRole('alert').filter({ hasText: 'The picture could not be loaded.' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Save' }).isDisabled(), true);
    await page.keyboard.press('Control+s');
    assert.deepEqual(await page.evaluate(() => window.__toasts), ['Could not save: Error: nothing to save']);
  });

  it('types into a text mark over lines and into a callout that wraps its words; Enter commits', async () => {
    const stage = await openEditor(400, 300);
    const P = (x, y) => [stage.x + 400 + x, stage.y + 250 + y];
    await page.keyboard.press('t');
    await page.mouse.click(...P(20, 20));
    const box = page.getByTestId('text-box');
    await box.waitFor();
    await page.keyboard.type('First line');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('and a second  ');
    assert.equal(await box.getAttribute('rows'), '2');
    await page.keyboard.press('Enter');
    await box.waitFor({ state: 'detached' });

    await page.keyboard.press('k');
    await page.mouse.click(...P(40, 120));
    await box.waitFor();
    const words = 'a callout with enough words to wrap onto several lines of its box';
    await page.keyboard.type(words);
    // The box keeps its width and the words run onto more lines.
    const tb = await box.evaluate((el) => ({
      scroll: el.scrollHeight,
      line: parseFloat(getComputedStyle(el).fontSize) * 1.25,
    }));
    assert.ok(tb.scroll > 2 * tb.line, `the words take ${tb.scroll} px, one line is ${tb.line}`);
    await page.keyboard.press('Enter');
    await box.waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Copy All Marks' }).click();
    const [text, callout] = await page.evaluate(() => window.copiedMarks());
    assert.equal(text.kind, 'text');
    assert.equal(text.text, 'First line\nand a second');
    assert.equal(callout.kind, 'callout');
    assert.equal(callout.text, words);
    assert.equal(callout.x2 - callout.x1, 300);
    assert.ok(callout.y2 - callout.y1 > 120, `the callout grew to ${callout.y2 - callout.y1} for its words`);
    // Undo takes the callout away again, then the text.
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+z');
    assert.equal(await page.getByRole('button', { name: 'Undo' }).isDisabled(), true);
  });
});

describe("the editor view's wiring", () => {
  /** Every mark as the editor holds it now, read through "Copy All Marks" (shown with nothing selected). */
  const marks = async () => {
    await page.getByRole('button', { name: 'Copy All Marks' }).click();
    return page.evaluate(() => window.copiedMarks() ?? []);
  };
  /** The selected mark, read through Ctrl+C. */
  const selected = async () => {
    await page.keyboard.press('Control+c');
    const got = await page.evaluate(() => window.copiedMarks() ?? []);
    assert.equal(got.length, 1, 'one mark is selected');
    return got[0];
  };
  const box = (m) => [m.x1, m.y1, m.x2, m.y2];
  const tool = () => page.locator('.ed-tool.is-on').getAttribute('data-tool');
  const undoOff = () => page.getByRole('button', { name: 'Undo' }).isDisabled();
  /** Opens a 400 × 300 picture, which sits at (400, 250) on the stage at 100 %. */
  const open = async () => {
    const stage = await openEditor(400, 300);
    const P = (x, y) => [stage.x + 400 + x, stage.y + 250 + y];
    const drag = async (from, to, options = {}) => {
      await page.mouse.move(...from);
      await page.mouse.down(options);
      await page.mouse.move(...to, { steps: 4 });
      await page.mouse.up(options);
    };
    const at = (x, y) => page.evaluate(([a, b]) => window.stagePixel(a, b), [400 + x, 250 + y]);
    return { P, drag, at };
  };

  it('a style change on the selected mark is one step that Undo takes back', async () => {
    const { P, drag } = await open();
    await page.keyboard.press('r');
    await drag(P(20, 20), P(120, 80));
    const drawn = await selected();
    const labels = await page.locator('.ed-swatch').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    const other = labels
      .map((l) => l.slice('Colour '.length))
      .find((c) => c.toLowerCase() !== drawn.color.toLowerCase());
    await page.getByRole('button', { name: `Colour ${other}` }).click();
    assert.deepEqual(await selected(), { ...drawn, color: other });
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+z');
    assert.deepEqual(await marks(), [drawn]);
    await page.keyboard.press('Control+z');
    assert.equal(await undoOff(), true, 'drawing and restyling were two steps');
  });

  it('Ctrl+D copies the selected mark 16 pixels down and right and selects it, Delete removes it, Escape lets go', async () => {
    const { P, drag } = await open();
    await page.keyboard.press('r');
    await drag(P(20, 20), P(120, 80));
    const first = await selected();
    await page.keyboard.press('Control+d');
    const copy = await selected();
    assert.deepEqual(
      box(copy).map((v, i) => v - box(first)[i]),
      [16, 16, 16, 16],
    );
    assert.notEqual(copy.id, first.id);
    await page.keyboard.press('Delete');
    assert.deepEqual(await marks(), [first]);
    await drag(P(200, 150), P(300, 250));
    await page.keyboard.press('Escape');
    await page.keyboard.press('Delete');
    await page.keyboard.press('Control+d');
    assert.equal((await marks()).length, 2, 'with nothing selected Delete and Ctrl+D do nothing');
  });

  it('a paste selects the pasted mark and switches to Select', async () => {
    const { P, drag } = await open();
    await page.keyboard.press('r');
    await drag(P(20, 20), P(120, 80));
    const first = await selected();
    await page.keyboard.press('e');
    assert.equal(await tool(), 'ellipse');
    await page.keyboard.press('Control+v');
    assert.equal(await tool(), 'select');
    const pasted = await selected();
    assert.notEqual(pasted.id, first.id);
    await page.keyboard.press('Delete');
    assert.deepEqual(await marks(), [first]);
  });

  it('with Select a drag moves a mark and a corner handle resizes it, each one step', async () => {
    const { P, drag } = await open();
    await page.keyboard.press('r');
    await drag(P(20, 20), P(120, 80));
    const drawn = await selected();
    await page.keyboard.press('Escape');
    await page.keyboard.press('v');
    await drag(P(20, 50), P(50, 70)); // takes the box by its left edge
    const moved = await selected();
    assert.deepEqual(box(moved), [drawn.x1 + 30, drawn.y1 + 20, drawn.x2 + 30, drawn.y2 + 20]);
    await drag(P(moved.x2, moved.y2), P(moved.x2 + 40, moved.y2 + 10)); // its bottom-right handle
    assert.deepEqual(box(await selected()), [moved.x1, moved.y1, moved.x2 + 40, moved.y2 + 10]);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+z');
    assert.deepEqual(await marks(), [drawn]);
  });

  it('the right button and Space with a drag pan the view and draw nothing', async () => {
    const { P, drag, at } = await open();
    await page.keyboard.press('r');
    assert.deepEqual(await at(2, 2), blue);
    await drag(P(100, 100), P(150, 130), { button: 'right' });
    // The picture moved 50 right and 30 down: its old corner shows the background.
    assert.notDeepEqual(await at(2, 2), blue);
    assert.deepEqual(await at(52, 32), blue);
    await page.keyboard.down('Space');
    await drag(P(150, 130), P(100, 100));
    await page.keyboard.up('Space');
    assert.deepEqual(await at(2, 2), blue);
    assert.notDeepEqual(await at(-2, -2), blue);
    assert.equal(await undoOff(), true, 'no mark was drawn');
  });

  it('block, two-headed and dot-start arrows and the highlighter draw as chosen', async () => {
    const { P, drag, at } = await open();
    await page.keyboard.press('a');
    const heads = ['standard', 'block', 'double', 'dot'];
    for (const [i, head] of heads.entries()) {
      await page.keyboard.press('Escape'); // a style picked with an arrow selected would restyle it
      await page.getByTitle('Arrow style').selectOption(head);
      await drag(P(50, 40 + 60 * i), P(250, 40 + 60 * i));
    }
    await page.keyboard.press('h');
    await drag(P(50, 255), P(250, 285));
    await page.keyboard.press('Escape');
    assert.deepEqual(
      (await marks()).map((m) => m.head ?? m.kind),
      [...heads, 'highlight'],
    );
    // The arrows are red (#ef4444, 4 wide); their shadows are dark, the picture blue.
    const red = ([r, g, b]) => r > 180 && g < 140 && b < 140;
    const probes = [];
    for (const i of heads.keys()) {
      const y = 40 + 60 * i;
      // Beside the middle of the shaft (only the block's is wider than 4), beside the line near
      // its start (only a second head reaches there), just above the start (only the dot).
      probes.push([red(await at(150, y - 3)), red(await at(62, y - 4)), red(await at(50, y - 5))]);
    }
    assert.deepEqual(probes, [
      [false, false, false],
      [true, true, false],
      [false, true, false],
      [false, false, true],
    ]);
    // The highlighter multiplies: the blue picture shows through, darker, with no red in it.
    const [r, g, b] = await at(150, 270);
    assert.ok(r === 0 && g < 128 && b < 255 && b > 100, `highlighted blue is ${[r, g, b]}`);
    assert.deepEqual(await at(150, 250), blue);
  });
});
