// The Dashboard in Debian's Chromium, with the shell's command channel faked in the page and
// the library's thumbnails served by routing the picture scheme.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, dist, installFakeBridge, makeItems, serveDist } from './fake-bridge.mjs';

const SHOTS = process.env.TB_SHOTS ?? '';
let server, context, base, profile, picture;
const problems = [];

before(async () => {
  server = await serveDist();
  base = `http://127.0.0.1:${server.address().port}`;
  profile = await mkdtemp(path.join(tmpdir(), 'tb-chromium-'));
  picture = await readFile(path.join(dist, 'favicon.png'));
  context = await chromium.launchPersistentContext(profile, { ...CHROMIUM, viewport: { width: 1200, height: 900 } });
});

after(async () => {
  await context?.close();
  await new Promise((r) => server?.close(r));
  if (profile) await rm(profile, { recursive: true, force: true });
});

/** Opens the main window with these items in the library; answers the page and the thumbnails asked. */
async function open(items) {
  const page = await context.newPage();
  const thumbs = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  // The editor reads its picture across origins, which Chromium allows for http only; the shell
  // serves zcap:// with the header that allows it.
  page.on(
    'console',
    (msg) =>
      msg.type() === 'error' &&
      !/zcap:\/\/localhost\/result\/.*CORS|net::ERR_FAILED/.test(msg.text()) &&
      problems.push(`console: ${msg.text()}`),
  );
  await page.route(/^zcap:/, (route) => {
    thumbs.push(route.request().url());
    return route.fulfill({ status: 200, contentType: 'image/png', body: picture });
  });
  await page.addInitScript(installFakeBridge);
  await page.addInitScript((list) => {
    window.__fake.items = list;
  }, items);
  await page.goto(`${base}/index.html`);
  await page.getByRole('region', { name: 'Dashboard' }).waitFor();
  return { page, thumbs, dash: page.getByRole('region', { name: 'Dashboard' }) };
}

async function closeClean(page, shot) {
  if (SHOTS && shot) await page.screenshot({ path: path.join(SHOTS, shot + '.png'), fullPage: true });
  await page.close();
  assert.deepEqual(problems.splice(0), []);
}

const calls = (page, name) => page.evaluate((n) => window.__fake.calls.filter((c) => c.name === n), name);
const cards = (dash) => dash.locator('.dash-card');

async function until(what, fn, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('the Dashboard', () => {
  it('pages 250 items by 120 and opens a card in the editor', async () => {
    const { page, dash, thumbs } = await open(
      makeItems(250, (i) => (i === 0 ? { name: 'Invoice', tags: ['tax'], edited: true } : {})),
    );
    const more = dash.getByRole('button', { name: /^Show More/ });
    assert.equal(await more.textContent(), 'Show More (130)');
    assert.equal(await cards(dash).count(), 120);
    assert.equal(
      await dash.getByRole('group', { name: 'Filters' }).getByRole('button', { name: /^All/ }).textContent(),
      'All 250',
    );
    assert.equal(
      await dash
        .getByRole('group', { name: 'Filters' })
        .getByRole('button', { name: /^Scrolling/ })
        .textContent(),
      'Scrolling 50',
    );
    await until('a thumbnail', () => thumbs.length > 0);
    const first = cards(dash).first();
    assert.match(await first.locator('img').getAttribute('src'), /^zcap:\/\/localhost\/lib\/\d+-0\/thumb\?m=\d+$/);
    await until('the picture decoded', () =>
      first.locator('img').evaluate((img) => img.complete && img.naturalWidth === 256),
    );
    if (SHOTS) await page.screenshot({ path: path.join(SHOTS, 'dashboard.png') });
    await more.click();
    assert.equal(await more.textContent(), 'Show More (10)');
    assert.equal(await cards(dash).count(), 240);
    await more.click();
    assert.equal(await cards(dash).count(), 250);
    assert.equal(await more.count(), 0);
    assert.equal(await dash.locator('.dash-root').textContent(), 'Kept in /home/u/Pictures/Tamberlyn/Library');

    await first.getByRole('button', { name: 'Invoice' }).click();
    await page.locator('[data-view="editor"]').waitFor();
    assert.deepEqual(
      (await calls(page, 'lib_open')).map((c) => c.args),
      [{ id: makeItems(1)[0].id, original: false }],
    );
    await closeClean(page);
  });

  it('Select All takes every matching item, beyond the shown page too', async () => {
    const items = makeItems(200, (i) => (i === 5 || i === 150 || i === 199 ? { tags: ['Needle'] } : {}));
    const { page, dash } = await open(items);
    await dash.getByRole('button', { name: 'Select', exact: true }).click();
    await dash.getByRole('button', { name: 'Select All' }).click();
    await dash.getByText('200 Selected').waitFor();
    await dash.getByRole('searchbox', { name: 'Search the Dashboard' }).fill('  needle ');
    assert.equal(await cards(dash).count(), 3);
    await dash.getByRole('button', { name: 'Select All' }).click();
    await dash.getByText('3 Selected').waitFor();
    // Editing the search keeps the selection; the toolbar acts on all of it.
    await dash.getByRole('searchbox').fill('');
    assert.equal(await cards(dash).count(), 120);
    await dash.getByRole('button', { name: 'Move To Bin' }).click();
    await page.getByRole('status').filter({ hasText: 'Moved to the Bin (kept 30 days)' }).waitFor();
    assert.deepEqual(
      (await calls(page, 'lib_bin')).map((c) => c.args),
      [{ ids: [items[5].id, items[150].id, items[199].id], action: 'bin' }],
    );
    await dash.getByText('0 Selected').waitFor();
    await closeClean(page, 'selecting');
  });

  it('a declined purge calls nothing and keeps the selection', async () => {
    const items = makeItems(4, (i) => (i < 2 ? { deleted: Date.UTC(2026, 2, 6) } : {}));
    const { page, dash } = await open(items);
    await dash.getByRole('group', { name: 'Filters' }).getByRole('button', { name: /^Bin/ }).click();
    await dash.getByText('Pictures in the Bin are kept for 30 days, then deleted for good.').waitFor();
    assert.equal(await cards(dash).count(), 2);
    assert.equal(
      await cards(dash).first().getByRole('button').first().getAttribute('title'),
      'In the Bin: restore it to open it',
    );
    await dash.getByRole('button', { name: 'Select', exact: true }).click();
    await dash.getByRole('button', { name: 'Select All' }).click();
    await page.evaluate(() => {
      window.__fake.confirm = false;
    });
    await dash.getByRole('button', { name: 'Delete For Good' }).click();
    await dash.getByText('2 Selected').waitFor();
    assert.deepEqual(
      (await calls(page, 'confirm')).map((c) => c.args),
      ['Delete 2 pictures for good? This cannot be undone.'],
    );
    assert.deepEqual(await calls(page, 'lib_bin'), []);

    await page.evaluate(() => {
      window.__fake.confirm = true;
    });
    await dash.getByRole('button', { name: 'Delete For Good' }).click();
    await page.getByRole('status').filter({ hasText: 'Deleted for good' }).waitFor();
    assert.deepEqual(
      (await calls(page, 'lib_bin')).map((c) => c.args),
      [{ ids: [items[0].id, items[1].id], action: 'purge' }],
    );
    await closeClean(page, 'bin');
  });

  it('"Saving…" turns into the thumbnail once the picture is written', async () => {
    const items = makeItems(2, (i) => (i === 0 ? { writing: true } : {}));
    const { page, dash } = await open(items);
    const card = cards(dash).first();
    await card.getByText('Saving…').waitFor();
    assert.equal(await card.locator('img').count(), 0);
    await card.getByRole('button').first().click();
    await page.getByRole('status').filter({ hasText: 'This picture is still being saved. One moment.' }).waitFor();
    assert.deepEqual(await calls(page, 'lib_open'), []);
    await page.evaluate(() => {
      window.__fake.items = window.__fake.items.map((it) => ({ ...it, writing: undefined, modified: it.modified + 1 }));
    });
    // The check every 1500 ms reloads the list while an item is being written.
    await card.locator('img').waitFor({ timeout: 15000 });
    assert.equal(await card.getByText('Saving…').count(), 0);
    assert.match(
      await card.locator('img').getAttribute('src'),
      new RegExp(`/lib/${items[0].id}/thumb\\?m=${items[0].modified + 1}$`),
    );
    await closeClean(page);
  });

  it('sends tags as typed, renames and adds a tag to the selection', async () => {
    const items = makeItems(3, (i) => (i === 1 ? { tags: ['old'] } : {}));
    const { page, dash } = await open(items);
    const card = cards(dash).first();
    await card.hover();
    await card.getByRole('button', { name: 'More' }).click();
    assert.deepEqual(await card.getByRole('menuitem').allTextContents(), [
      'Open',
      'Rename',
      'Tags',
      'Export',
      'Move To Bin',
    ]);
    if (SHOTS) await page.screenshot({ path: path.join(SHOTS, 'menu.png') });
    await card.getByRole('menuitem', { name: 'Tags' }).click();
    const dialog = page.getByRole('dialog', { name: 'Tags' });
    const field = dialog.getByPlaceholder('Tags, separated by commas');
    assert.equal(await field.evaluate((el) => el === document.activeElement), true);
    if (SHOTS) await page.screenshot({ path: path.join(SHOTS, 'tags-dialog.png') });
    await field.fill('work, ,,Tax ');
    await field.press('Enter');
    await dialog.waitFor({ state: 'detached' });

    await card.hover();
    await card.getByRole('button', { name: 'More' }).click();
    await card.getByRole('menuitem', { name: 'Rename' }).click();
    await page.getByRole('dialog', { name: 'Rename' }).getByPlaceholder('Name').fill('Escaped');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await card.hover();
    await card.getByRole('button', { name: 'More' }).click();
    await card.getByRole('menuitem', { name: 'Rename' }).click();
    await page.getByRole('dialog', { name: 'Rename' }).getByPlaceholder('Name').fill('');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    await dash.getByRole('button', { name: 'Select', exact: true }).click();
    await cards(dash).nth(2).getByRole('button').click();
    await cards(dash).nth(1).getByRole('button').click();
    await page.evaluate(() => {
      window.__fake.prompt = '  urgent ';
    });
    await dash.getByRole('button', { name: 'Add Tag' }).click();
    await until('two tag additions', async () => (await calls(page, 'lib_update')).length === 4);
    assert.deepEqual(
      (await calls(page, 'lib_update')).map((c) => c.args),
      [
        { id: items[0].id, tags: ['work', ' ', '', 'Tax '] },
        { id: items[0].id, name: '' },
        { id: items[2].id, tags: ['urgent'] },
        { id: items[1].id, tags: ['old', 'urgent'] },
      ],
    );
    assert.deepEqual(
      (await calls(page, 'prompt')).map((c) => c.args),
      ['Add a tag to the selected pictures'],
    );
    await closeClean(page);
  });

  it('exports to the chosen folder and tells how many', async () => {
    const items = makeItems(3);
    const { page, dash } = await open(items);
    await dash.getByRole('button', { name: 'Select', exact: true }).click();
    await cards(dash).nth(0).getByRole('button').click();
    await cards(dash).nth(2).getByRole('button').click();
    await dash.getByRole('button', { name: 'Export' }).click();
    await page.getByRole('status').filter({ hasText: 'Exported 2 pictures' }).waitFor();
    assert.deepEqual(
      (await calls(page, 'plugin:dialog|open')).map((c) => c.args),
      [{ options: { directory: true, title: 'Export To Folder' } }],
    );
    assert.deepEqual(
      (await calls(page, 'lib_export')).map((c) => c.args),
      [{ ids: [items[0].id, items[2].id], folder: '/home/u/Exports' }],
    );
    await page
      .getByRole('status')
      .filter({ hasText: 'Exported 2 pictures' })
      .getByRole('button', { name: 'Show' })
      .click();
    await until('the reveal', async () => (await calls(page, 'plugin:opener|reveal_item_in_dir')).length === 1);
    assert.deepEqual((await calls(page, 'plugin:opener|reveal_item_in_dir'))[0].args, {
      path: `/home/u/Exports/${items[0].id}.png`,
    });
    await dash.getByText('2 Selected').waitFor();
    await closeClean(page);
  });

  it('a burst of library-changed events gives one lib_list', async () => {
    const { page, dash } = await open(makeItems(3));
    await until(
      'the first load and the listen',
      async () =>
        (await calls(page, 'lib_list')).length === 1 &&
        (await calls(page, 'plugin:event|listen')).some((c) => c.args.event === 'library-changed'),
    );
    await page.evaluate(() => {
      for (let i = 0; i < 20; i++) window.__zephranDeliver('library-changed', null);
    });
    await until('the reload', async () => (await calls(page, 'lib_list')).length === 2);
    // A single later event is answered after any late reload of the burst would have been.
    await page.evaluate(() => window.__zephranDeliver('library-changed', null));
    await until('the second reload', async () => (await calls(page, 'lib_list')).length >= 3);
    assert.equal((await calls(page, 'lib_list')).length, 3);
    assert.equal(await cards(dash).count(), 3);
    await closeClean(page);
  });

  it('shows the whole detail line of a narrow card, creation time included', async () => {
    const { page, dash } = await open(makeItems(6, () => ({ source: 'scroll', w: 1920, h: 14387 })));
    await until('six cards', async () => (await cards(dash).count()) === 6);
    const width = await cards(dash)
      .first()
      .evaluate((el) => el.getBoundingClientRect().width);
    assert.ok(width < 200, `the cards are ${width} px wide`);
    const hidden = await dash
      .locator('.dash-detail')
      .evaluateAll((els) => els.filter((el) => el.scrollHeight > el.clientHeight + 1).map((el) => el.textContent));
    assert.deepEqual(hidden, []);
    await closeClean(page);
  });

  it('says when the library is empty and when nothing matches', async () => {
    const { page, dash } = await open([]);
    await dash.getByText('Your captures will appear here the moment you take them.').waitFor();
    await page.evaluate(() => {
      window.__fake.items = [
        {
          id: '1-1',
          name: '',
          source: 'screenshot',
          created: 0,
          modified: 0,
          w: 1,
          h: 1,
          tags: [],
          edited: false,
          inProgress: false,
          deleted: null,
        },
      ];
      window.__zephranDeliver('library-changed', null);
    });
    await dash.locator('.dash-name', { hasText: /^Screenshot / }).waitFor();
    await dash.getByRole('searchbox').fill('nothing like it');
    await dash.getByText('Nothing matches.').waitFor();
    await closeClean(page);
  });
});
