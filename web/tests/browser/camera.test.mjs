// The camera view in Chromium with its fake camera fed a generated sweep over a long document,
// against the real back end (the camera commands on a pipe: src/camera/tests/ipc_pipe.cpp).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './serve.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PIPE = process.env.TB_CAMERA_PIPE ?? path.resolve(here, '../../../build/default/src/camera/camera_ipc_pipe');

// The document: 640 × 1800, grey text-like marks on paper, different all the way down.
const DOC_W = 640;
const DOC_H = 1800;
const FRAME_H = 480;
function makeDocument() {
  const px = new Uint8Array(DOC_W * DOC_H).fill(240);
  let seed = 12345;
  const rnd = (n) => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return (seed >>> 8) % n;
  };
  for (let line = 20; line + 14 < DOC_H; line += 22) {
    let x = 16 + rnd(30);
    while (x < DOC_W - 40) {
      const w = 8 + rnd(60);
      const shade = 20 + rnd(120);
      for (let y = line; y < line + 10 + rnd(5); y++)
        for (let i = x; i < Math.min(x + w, DOC_W - 16); i++) px[y * DOC_W + i] = shade;
      x += w + 6 + rnd(14);
    }
  }
  return px;
}

// Three seconds over the top of the page, a slow sweep down, three seconds over its foot.
function makeY4m(doc) {
  const tops = [];
  for (let i = 0; i < 45; i++) tops.push(0);
  for (let y = 8; y < DOC_H - FRAME_H; y += 8) tops.push(y);
  for (let i = 0; i < 45; i++) tops.push(DOC_H - FRAME_H);
  const head = Buffer.from(`YUV4MPEG2 W${DOC_W} H${FRAME_H} F15:1 Ip A1:1 C420jpeg\n`);
  const ySize = DOC_W * FRAME_H;
  const cSize = ySize / 4;
  const parts = [head];
  // Cameras deliver video range luma (16 to 235).
  const luma = Buffer.from(doc.map((v) => Math.round(16 + (v * 219) / 255)));
  for (const top of tops) {
    parts.push(Buffer.from('FRAME\n'));
    parts.push(luma.subarray(top * DOC_W, top * DOC_W + ySize));
    parts.push(Buffer.alloc(cSize * 2, 128));
  }
  return Buffer.concat(parts);
}

// The back end: one request at a time, in order.
function startPipe() {
  const child = spawn(PIPE, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let buf = Buffer.alloc(0);
  const waiting = [];
  child.stdout.on('data', (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    for (;;) {
      const nl = buf.indexOf(10);
      if (nl < 0 || waiting.length === 0) return;
      const [status, len] = buf.subarray(0, nl).toString().split(' ').map(Number);
      if (buf.length < nl + 1 + len) return;
      const body = buf.subarray(nl + 1, nl + 1 + len);
      buf = buf.subarray(nl + 1 + len);
      waiting.shift()({ status, body: Buffer.from(body) });
    }
  });
  let chain = Promise.resolve();
  const request = (command, kind, payload) => {
    const run = () =>
      new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin.write(`${command} ${kind} ${payload.length}\n`);
        child.stdin.write(payload);
      });
    const p = chain.then(run);
    chain = p.catch(() => undefined);
    return p;
  };
  return { request, close: () => child.stdin.end() };
}

// The page believes it is the main window; ipc:// calls go to the real back end, a few
// window-system ones are answered here. Pictures come from the back end at http://zcap.localhost.
const bridge = `(() => {
  window.__ZEPHRAN_LABEL = 'main';
  window.__calls = [];
  const local = {
    platform_info: { arch: 'x86_64', os: 'windows', screenCapture: false, version: '0.5.0' },
    pictures_dir: '', mini_get: { shown: false, startSmall: false }, print_screen_taken: false,
    lib_list: { items: [], root: '' },
  };
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init = {}) => {
    const url = typeof input === 'string' ? input : input.url;
    if (!url.startsWith('ipc://localhost/')) return realFetch(input, init);
    const name = decodeURIComponent(url.slice('ipc://localhost/'.length));
    window.__calls.push(name);
    if (name in local) return new Response(JSON.stringify(local[name]), { status: 200 });
    if (name.startsWith('plugin:')) return new Response('null', { status: 200 });
    let kind = 'json', payload = '';
    if (typeof init.body === 'string') payload = btoa(unescape(encodeURIComponent(init.body)));
    else if (init.body) {
      kind = 'bytes';
      const bytes = new Uint8Array(init.body instanceof ArrayBuffer ? init.body : init.body.buffer);
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      payload = btoa(s);
    }
    const r = await window.__tbIpc(name, kind, payload);
    if (name === 'cam_frame') (window.__replies ??= []).push(r.text);
    return new Response(r.text, { status: r.status });
  };
})();`;

let server, base, tmp, pipe;

before(async () => {
  server = await startServer();
  base = `http://127.0.0.1:${server.address().port}`;
  tmp = await mkdtemp(path.join(tmpdir(), 'tb-camera-'));
});

after(async () => {
  pipe?.close();
  await new Promise((r) => server?.close(r));
  if (tmp) await rm(tmp, { recursive: true, force: true });
});

async function launch(extraArgs) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
  const context = await browser.newContext();
  await context.grantPermissions(['camera']);
  return { browser, context };
}

async function openPage(context, problems) {
  const page = await context.newPage();
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  await page.exposeFunction('__tbIpc', async (name, kind, payload) => {
    const r = await pipe.request(name, kind, Buffer.from(payload, 'base64'));
    return { status: r.status, text: r.body.toString() };
  });
  await page.route('http://zcap.localhost/**', async (route) => {
    const r = await pipe.request('zcap', 'zcap', Buffer.from(new URL(route.request().url()).pathname));
    await route.fulfill({
      status: r.status,
      body: r.body,
      headers: { 'content-type': 'image/png', 'access-control-allow-origin': '*' },
    });
  });
  await page.addInitScript(bridge);
  await page.goto(`${base}/index.html`);
  return page;
}

describe('the camera view', { skip: !existsSync(PIPE) && `the back end pipe is not built (${PIPE})` }, () => {
  it('Start, a sweep and Done give the document as one picture in the editor', { timeout: 120000 }, async () => {
    pipe = startPipe();
    const doc = makeDocument();
    const y4m = path.join(tmp, 'sweep.y4m');
    await writeFile(y4m, makeY4m(doc));
    const { browser, context } = await launch([
      '--use-fake-device-for-media-stream',
      `--use-file-for-fake-video-capture=${y4m}`,
      '--use-fake-ui-for-media-stream',
    ]);
    const problems = [];
    try {
      const page = await openPage(context, problems);
      await page.locator('[data-tile="long"]').click();
      const start = page.getByRole('button', { name: 'Start' });
      await start.waitFor();
      await page.waitForFunction(() => document.querySelector('video')?.videoWidth > 0, null, { timeout: 30000 });
      // Start while the camera looks at the top of the page, as a user would.
      const topOfPage = Buffer.from(doc.buffer, 0, DOC_W * FRAME_H).toString('base64');
      await page.waitForFunction(
        (top) => {
          const v = document.querySelector('video');
          const c = document.createElement('canvas');
          c.width = v.videoWidth;
          c.height = v.videoHeight;
          const ctx = c.getContext('2d');
          ctx.drawImage(v, 0, 0);
          const d = ctx.getImageData(0, 0, c.width, c.height).data;
          const want = atob(top);
          let sum = 0;
          for (let i = 0; i < want.length; i += 7) sum += Math.abs(d[i * 4] - want.charCodeAt(i));
          return sum / (want.length / 7) < 8;
        },
        topOfPage,
        { timeout: 60000, polling: 100 },
      );
      await start.click();
      const status = page.locator('[data-status]');
      // Done once the camera rests over the foot of the page.
      await page.waitForFunction(
        (h) => {
          const last = JSON.parse((window.__replies ?? []).at(-1) ?? 'null');
          return last !== null && (last.push === 'small' ? last.y + last.dy : last.y) + 480 === h;
        },
        DOC_H,
        { timeout: 90000, polling: 50 },
      );
      const line = await status.textContent();
      assert.match(line, /^\d+ frames · 640 × \d+ px$/);
      assert.ok((await page.locator('.camera-panel img').count()) >= 1, 'the Stitched so far panel shows thumbnails');
      await page.getByRole('button', { name: 'Done' }).click();
      await page.waitForFunction(
        () => document.querySelector('.main-view')?.getAttribute('data-page') === 'editor',
        null,
        { timeout: 30000 },
      );
      await page.getByText('640 × 1800 px · Camera').waitFor({ timeout: 30000 });
      // The picture, compared with the document.
      const got = await page.evaluate(async () => {
        const img = new Image();
        img.crossOrigin = 'anonymous';
        img.src = 'http://zcap.localhost/result/1';
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.naturalWidth;
        c.height = img.naturalHeight;
        const ctx = c.getContext('2d');
        ctx.drawImage(img, 0, 0);
        const d = ctx.getImageData(0, 0, c.width, c.height).data;
        const grey = new Uint8Array(c.width * c.height);
        for (let i = 0; i < grey.length; i++) grey[i] = Math.round((d[i * 4] + d[i * 4 + 1] + d[i * 4 + 2]) / 3);
        let s = '';
        for (let i = 0; i < grey.length; i += 0x8000) s += String.fromCharCode(...grey.subarray(i, i + 0x8000));
        return { w: c.width, h: c.height, grey: btoa(s) };
      });
      assert.deepEqual([got.w, got.h], [DOC_W, DOC_H]);
      const grey = Buffer.from(got.grey, 'base64');
      let sum = 0;
      let far = 0;
      for (let i = 0; i < doc.length; i++) {
        const e = Math.abs(grey[i] - doc[i]);
        sum += e;
        if (e > 40) far++;
      }
      const mean = sum / doc.length;
      // Tolerance: the camera's YUV and the JPEG frames blur the marks' edges a little (measured: 0.5).
      console.log(
        `# camera picture vs document: mean difference ${mean.toFixed(2)} levels, ${((far / doc.length) * 100).toFixed(3)} % of pixels off by more than 40`,
      );
      assert.ok(mean < 2, `mean difference ${mean}`);
      assert.ok(far / doc.length < 0.001, `pixels far off: ${far}`);
      assert.deepEqual(problems, []);
    } finally {
      await browser.close();
    }
  });

  it('a one-second WebM is sampled nine times and opens as one picture', { timeout: 60000 }, async () => {
    pipe ??= startPipe();
    const webm = path.join(tmp, 'one second.webm');
    const made = spawnSync('gst-launch-1.0', [
      '-q',
      'videotestsrc',
      'num-buffers=30',
      'pattern=smpte',
      '!',
      'video/x-raw,width=320,height=240,framerate=30/1',
      '!',
      'vp8enc',
      '!',
      'webmmux',
      '!',
      'filesink',
      `location=${webm}`,
    ]);
    if (made.status !== 0) throw new Error('gst-launch-1.0 could not make the WebM: ' + made.stderr);
    const { browser, context } = await launch([]);
    const problems = [];
    try {
      const page = await openPage(context, problems);
      await page.locator('[data-tile="open"]').waitFor();
      await page.locator('[data-input="video"]').setInputFiles(webm);
      await page.getByText('320 × 240 px · Camera').waitFor({ timeout: 45000 });
      const calls = await page.evaluate(() => window.__calls.filter((n) => n.startsWith('cam_')));
      assert.deepEqual(calls, ['cam_begin', ...Array(9).fill('cam_frame'), 'cam_finish']);
      assert.deepEqual(problems, []);
    } finally {
      await browser.close();
    }
  });

  it('camera failures show their texts', async () => {
    const { browser, context } = await launch([]);
    const problems = [];
    try {
      for (const [name, text] of [
        [
          'NotAllowedError',
          "Tamberlyn isn't allowed to use the camera. Allow camera access for Tamberlyn in your device's privacy settings, then try again.",
        ],
        ['NotFoundError', 'No camera was found on this device.'],
        ['NotReadableError', 'The camera could not start: Device in use'],
      ]) {
        const page = await openPage(context, problems);
        await page.evaluate(
          ([n]) => {
            navigator.mediaDevices.getUserMedia = () =>
              Promise.reject(new DOMException(n === 'NotReadableError' ? 'Device in use' : 'x', n));
          },
          [name],
        );
        await page.locator('[data-tile="photo"]').click();
        assert.equal(
          await page
            .getByRole('alert')
            .filter({ hasText: text.slice(0, 20) })
            .textContent(),
          text,
        );
        assert.equal(await page.getByRole('button', { name: 'Take photo' }).isDisabled(), true);
        await page.close();
      }
      assert.deepEqual(problems, []);
    } finally {
      await browser.close();
    }
  });
});
