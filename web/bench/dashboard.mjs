// Dashboard with 10,000 library items in Debian's Chromium: time to the first painted cards
// and per search keystroke. Prints figures; goals 300 ms and 50 ms.
//   cd web && npm run build && node bench/dashboard.mjs     (BENCH_QUERY: the keys typed)
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, dist, installFakeBridge, makeItems, serveDist } from '../tests/browser/fake-bridge.mjs';

const N = 10_000;
const RUNS = 5;
const server = await serveDist();
const base = `http://127.0.0.1:${server.address().port}`;
const profile = await mkdtemp(path.join(tmpdir(), 'tb-bench-'));
const picture = await readFile(path.join(dist, 'favicon.png'));
const context = await chromium.launchPersistentContext(profile, {
  ...CHROMIUM,
  viewport: { width: 1280, height: 900 },
});
const items = makeItems(N, (i) => ({
  tags: i % 7 === 0 ? ['receipt', 'tax'] : [],
  name: i % 11 === 0 ? `Report ${i}` : '',
}));

// Notes, after the next paint, when the cards first appear and after each search keystroke.
function probe() {
  const afterPaint = (fn) => requestAnimationFrame(() => setTimeout(fn, 0));
  window.__bench = { firstCards: 0, keys: [] };
  new MutationObserver((_, obs) => {
    if (document.querySelector('.dash-card')) {
      obs.disconnect();
      afterPaint(() => (window.__bench.firstCards = performance.now()));
    }
  }).observe(document, { childList: true, subtree: true });
  document.addEventListener(
    'keydown',
    (e) => {
      if (!(e.target instanceof HTMLInputElement)) return;
      const t0 = performance.now();
      setTimeout(() => afterPaint(() => window.__bench.keys.push(performance.now() - t0)), 0);
    },
    true,
  );
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const paint = [];
const fromList = [];
const keys = [];
const firstKeys = [];
for (let run = 0; run < RUNS; run++) {
  const page = await context.newPage();
  await page.route(/^zcap:/, (r) => r.fulfill({ status: 200, contentType: 'image/png', body: picture }));
  await page.addInitScript(installFakeBridge);
  await page.addInitScript((list) => (window.__fake.items = list), items);
  await page.addInitScript(probe);
  await page.goto(`${base}/index.html`);
  await page.waitForFunction(() => window.__bench.firstCards > 0);
  const t = await page.evaluate(() => ({ cards: window.__bench.firstCards, list: window.__fake.listAt[0] }));
  paint.push(t.cards);
  fromList.push(t.cards - t.list);
  const search = page.getByRole('searchbox', { name: 'Search the Dashboard' });
  await search.click();
  for (const k of process.env.BENCH_QUERY ?? 'scroll page 2026 tax') {
    const before = await page.evaluate(() => window.__bench.keys.length);
    await page.keyboard.press(k === ' ' ? 'Space' : k);
    await page.waitForFunction((n) => window.__bench.keys.length > n, before);
  }
  const ks = await page.evaluate(() => window.__bench.keys);
  firstKeys.push(ks[0]);
  keys.push(...ks.slice(1));
  await page.close();
}
await context.close();
await new Promise((r) => server.close(r));
await rm(profile, { recursive: true, force: true });

const f = (x) => x.toFixed(1);
console.log(`dashboard, ${N} items, ${RUNS} runs`);
console.log(`  first cards painted after page start: median ${f(median(paint))} ms, max ${f(Math.max(...paint))} ms`);
console.log(
  `  first cards painted after the lib_list answer: median ${f(median(fromList))} ms, max ${f(Math.max(...fromList))} ms`,
);
console.log(
  `  first search keystroke to painted cards: median ${f(median(firstKeys))} ms, max ${f(Math.max(...firstKeys))} ms`,
);
console.log(`  further keystrokes: median ${f(median(keys))} ms, max ${f(Math.max(...keys))} ms (${keys.length} keys)`);
