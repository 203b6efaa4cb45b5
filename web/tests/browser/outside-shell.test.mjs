// The built page opened in an ordinary browser (no shell): Debian's Chromium, headless, driven
// by playwright-core; web/dist served from a loopback port by a tiny static server.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { dist, launch, startServer, watchErrors } from './serve.mjs';

let server, browser, base;
const problems = [];

before(async () => {
  server = await startServer();
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await new Promise((r) => server?.close(r));
});

async function open(query = '') {
  const page = await browser.context.newPage();
  watchErrors(page, problems);
  page.on(
    'request',
    (req) =>
      !req.url().startsWith(base) &&
      !req.url().startsWith('blob:' + base) &&
      problems.push(`request outside the page: ${req.url()}`),
  );
  await page.goto(`${base}/index.html${query}`);
  return page;
}

async function closeClean(page) {
  await page.close();
  assert.deepEqual(problems.splice(0), []);
}

describe('the page outside the shell', () => {
  it('shows the home page without calling any back end', async () => {
    const page = await open();
    await page.getByRole('heading', { level: 1, name: 'Tamberlyn' }).waitFor();
    assert.equal(await page.title(), 'Tamberlyn');
    assert.equal(await page.evaluate(() => document.body.className), '');
    assert.equal(await page.getByRole('button', { name: /^Long Document Bills/ }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: /^Photo/ }).isEnabled(), true);
    assert.equal(await page.locator('[data-view="dashboard"]').count(), 0);
    assert.equal(await page.locator('head link[rel="icon"]').getAttribute('href'), './favicon.png');
    assert.equal(await page.locator('meta[name="theme-color"]').getAttribute('content'), '#012B4A');
    await closeClean(page);
  });

  it('picks the view from the address', async () => {
    const bar = await open('?view=bar');
    await bar.locator('[data-view="bar"]').waitFor();
    assert.equal(await bar.evaluate(() => document.body.className), 'bar');
    assert.equal(await bar.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
    await closeClean(bar);

    const other = await open('?view=sidebar');
    await other.getByRole('heading', { level: 1, name: 'Tamberlyn' }).waitFor();
    assert.equal(await other.evaluate(() => document.body.className), 'sidebar');
    await closeClean(other);
  });

  it('opens the picture named by ?open= in the editor, and comes back to it from home', async () => {
    const page = await open('?open=favicon.png');
    const label = page.getByTestId('picture-line');
    await page.getByText('256 × 256 px').waitFor();
    assert.equal(await label.textContent(), '256 × 256 px · Opened file');
    await page.getByRole('button', { name: 'Back to capture' }).click();
    await page.getByRole('button', { name: 'Back To The Picture' }).click();
    await label.waitFor();
    await closeClean(page);
  });

  it('opens a picture through the hidden file input from a page address', async () => {
    const page = await open();
    const png = await readFile(path.join(dist, 'favicon.png'));
    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.getByRole('button', { name: /^Open A Picture/ }).click(),
    ]);
    await chooser.setFiles({ name: 'shot.PNG', mimeType: '', buffer: png });
    await page.getByText('256 × 256 px').waitFor();
    assert.equal(await page.getByTestId('picture-line').textContent(), '256 × 256 px · Opened file');
    assert.match(await page.locator('[data-view="editor"]').getAttribute('data-picture'), /^blob:/);
    await closeClean(page);
  });

  it('says so when something dropped is not a picture', async () => {
    const page = await open();
    await page.getByRole('heading', { level: 1 }).waitFor();
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData('text/plain', 'just words');
      document
        .querySelector('[data-view="home"]')
        .dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    await page.getByRole('status').filter({ hasText: "That isn't a picture Tamberlyn can open." }).waitFor();
    await closeClean(page);
  });

  it('a dropped file named like a picture that does not load says it is no picture', async () => {
    const page = await open();
    await page.getByRole('heading', { level: 1 }).waitFor();
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['not a picture at all'], 'broken.png', { type: 'image/png' }));
      document
        .querySelector('[data-view="home"]')
        .dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    await page.getByRole('status').filter({ hasText: "That isn't a picture Tamberlyn can open." }).waitFor();
    assert.equal(await page.locator('[data-view="editor"]').count(), 0);
    await closeClean(page);
  });

  it('routes to the camera page and back', async () => {
    const page = await open();
    await page.getByRole('button', { name: /^Photo/ }).click();
    await page.locator('[data-view="camera"][data-mode="photo"]').waitFor();
    await page.getByRole('button', { name: 'Back', exact: true }).click();
    await page.getByRole('heading', { level: 1, name: 'Tamberlyn' }).waitFor();
    await closeClean(page);
  });
});
