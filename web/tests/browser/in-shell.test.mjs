// The built page as the main window sees it, with the shell's bridge faked in the page
// (fake-bridge.mjs): capture tiles by mouse and keyboard, settings across a reload, pictures
// dropped and pasted. Debian's Chromium, headless, driven by playwright-core.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fakeBridgeScript } from './main-bridge.mjs';
import { dist, launch, startServer } from './serve.mjs';

let server, browser, base, png;
const problems = [];

before(async () => {
  server = await startServer();
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await launch();
  png = [...(await readFile(path.join(dist, 'favicon.png')))];
});

after(async () => {
  await browser?.close();
  await new Promise((r) => server?.close(r));
});

async function open() {
  const page = await browser.context.newPage();
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  // The editor shows results from zcap://, which only the real shell serves to an <img>.
  page.on(
    'console',
    (msg) =>
      msg.type() === 'error' &&
      !/ERR_UNKNOWN_URL_SCHEME|zcap:\/\/localhost\/result\/.*CORS|net::ERR_FAILED/.test(msg.text()) &&
      problems.push(`console: ${msg.text()}`),
  );
  await page.addInitScript(fakeBridgeScript());
  await page.goto(`${base}/index.html`);
  await page.locator('[data-tile="region"]').waitFor();
  return page;
}

async function closeClean(page) {
  await page.close();
  assert.deepEqual(problems.splice(0), []);
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n).map((c) => c.args), name);

describe('the main window with a faked shell', () => {
  it('each capture tile starts its capture, by mouse and by keyboard', async () => {
    const page = await open();
    for (const kind of ['region', 'full', 'all']) await page.locator(`[data-tile="${kind}"]`).click();
    await page.getByRole('button', { name: 'Start Scrolling Capture' }).click();
    await page.getByRole('button', { name: 'Start Scrolling Grids' }).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'begin_capture').length === 5);
    const byMouse = await calls(page, 'begin_capture');
    assert.deepEqual(
      byMouse.map((a) => [a.kind, a.delayMs, a.scroll === null]),
      [
        ['region', 0, true],
        ['full', 0, true],
        ['all', 0, true],
        ['scroll', 0, false],
        ['grids', 0, false],
      ],
    );
    assert.deepEqual(byMouse[4].scroll, {
      auto: true,
      up: true,
      down: true,
      left: true,
      right: true,
      settleMs: 450,
      stepFraction: 0.6,
      maxSide: 30000,
      gridsOutput: 'below',
    });

    // Keyboard only: Tab through the page from the top, Enter or Space on each tile.
    await page.evaluate(() => window.__calls.splice(0));
    // A click on the heading puts the start of Tab navigation at the top of the page.
    await page.getByRole('heading', { level: 1 }).click();
    const order = [];
    for (let i = 0; i < 40 && order.length < 3; i++) {
      await page.keyboard.press('Tab');
      const tile = await page.evaluate(() => document.activeElement?.getAttribute('data-tile'));
      if (tile && ['region', 'full', 'all'].includes(tile) && !order.includes(tile)) {
        order.push(tile);
        await page.keyboard.press(order.length === 2 ? ' ' : 'Enter');
      }
    }
    assert.deepEqual(order, ['region', 'full', 'all']);
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'begin_capture').length === 3);
    assert.deepEqual(
      (await calls(page, 'begin_capture')).map((a) => a.kind),
      ['region', 'full', 'all'],
    );
    await closeClean(page);
  });

  it('settings survive a reload', async () => {
    const page = await open();
    await page.getByRole('button', { name: '10 s' }).click();
    await page.getByRole('button', { name: 'Tamberlyn scrolls (auto)' }).click();
    await page.getByRole('button', { name: 'Page + Each Grid' }).click();
    await page.getByLabel('Copy to the clipboard').check();
    await page.getByLabel('Format of automatic saves').selectOption('jpg');
    await page.getByPlaceholder('Folder for saved captures').fill('/srv/shots');
    await page.reload();
    await page.locator('[data-tile="region"]').waitFor();
    assert.equal(await page.getByRole('button', { name: '10 s' }).getAttribute('aria-pressed'), 'true');
    assert.equal(
      await page.getByRole('button', { name: 'Tamberlyn scrolls (auto)' }).getAttribute('aria-pressed'),
      'true',
    );
    assert.equal(await page.getByRole('button', { name: 'Page + Each Grid' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await page.getByLabel('Copy to the clipboard').isChecked(), true);
    assert.equal(await page.getByLabel('Format of automatic saves').inputValue(), 'jpg');
    assert.equal(await page.getByPlaceholder('Folder for saved captures').inputValue(), '/srv/shots');
    await page.locator('[data-tile="full"]').click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'begin_capture'));
    assert.deepEqual((await calls(page, 'begin_capture'))[0], { kind: 'full', delayMs: 10000, scroll: null });
    await closeClean(page);
  });

  for (const how of ['drop', 'paste']) {
    it(`a picture ${how === 'drop' ? 'dropped' : 'pasted'} opens; something else says it is no picture`, async () => {
      const page = await open();
      const give = (files) =>
        page.evaluate(
          ({ how, files }) => {
            const dt = new DataTransfer();
            for (const f of files) dt.items.add(new File([new Uint8Array(f.bytes)], f.name, { type: f.type }));
            if (files.length === 0) dt.setData('text/plain', 'just words');
            const target = document.querySelector('[data-view="home"]');
            const event =
              how === 'drop'
                ? new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true })
                : new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
            target.dispatchEvent(event);
          },
          { how, files },
        );
      await give([{ name: 'notes.txt', type: 'text/plain', bytes: [104, 105] }]);
      await page.getByRole('status').filter({ hasText: "That isn't a picture Tamberlyn can open." }).waitFor();

      await give([
        { name: 'notes.txt', type: 'text/plain', bytes: [104] },
        { name: 'Shot.PNG', type: '', bytes: png },
      ]);
      // Only the real shell serves zcap:// to the editor, so the picture itself does not load here.
      await page.locator('[data-view="editor"][data-picture$="/result/1"]').waitFor();
      const sent = await page.evaluate(() => window.__calls.filter((c) => c.name === 'open_bytes'));
      assert.equal(sent.length, 1);
      assert.equal(sent[0].size, png.length);
      assert.equal(sent[0].headers['x-zephran'], undefined);
      await closeClean(page);
    });
  }

  it('opens the About panel from the credit; Escape closes it', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'About Tamberlyn, By Brackenfjord' }).first().click();
    const dialog = page.getByRole('dialog', { name: /Tamberlyn/ });
    await dialog.waitFor();
    assert.equal(await dialog.locator('.bf-ab-ver').textContent(), 'Version 0.5.0');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await closeClean(page);
  });
});
