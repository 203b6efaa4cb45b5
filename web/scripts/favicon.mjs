// Renders the product mark (src/components/brand/mark.svg) into public/favicon.png, a 256 × 256
// RGBA PNG: the page icon and the windows' icon. Run after changing the mark:
//   node scripts/favicon.mjs
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const svg = await readFile(path.join(web, 'src/components/brand/mark.svg'), 'utf8');
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
});
try {
  const page = await browser.newPage({ viewport: { width: 256, height: 256 }, deviceScaleFactor: 1 });
  const url = 'data:image/svg+xml,' + encodeURIComponent(svg.trim());
  await page.setContent(
    `<html><body style="margin:0;background:transparent"><img src="${url}" width="256" height="256" style="display:block"></body></html>`,
  );
  await page.locator('img').evaluate((img) => img.decode());
  await page.screenshot({
    path: path.join(web, 'public/favicon.png'),
    omitBackground: true,
    clip: { x: 0, y: 0, width: 256, height: 256 },
  });
} finally {
  await browser.close();
}
