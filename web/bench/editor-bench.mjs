// Editor drawing benchmark in Debian's Chromium (software canvas, as the tests run it):
// one full repaint of a 1920 × 1080 picture with 50 marks and 3 blur areas, and each document
// filter on a 4000 × 3000 picture. Prints the figures; the goals are a repaint under 8 ms
// (two fit in a 60 Hz frame) and a filter under 300 ms.
//
//   cd web && node bench/editor-bench.mjs [rounds]
import { chromium } from 'playwright-core';
import { CHROMIUM, bundleEditor, editorPage } from '../tests/browser/editor-bundle.mjs';

const rounds = Number(process.argv[2] ?? 30);
const browser = await chromium.launch(CHROMIUM);
try {
  const page = await editorPage(browser, await bundleEditor());
  const result = await page.evaluate((rounds) => {
    const ed = window.editor;
    const picture = (w, h) => {
      const c = ed.newCanvas(w, h);
      const ctx = ed.context2d(c);
      const g = ctx.createLinearGradient(0, 0, w, h);
      g.addColorStop(0, '#f8fafc');
      g.addColorStop(1, '#1e3a8a');
      ctx.fillStyle = g;
      ctx.fillRect(0, 0, w, h);
      ctx.fillStyle = '#111827';
      ctx.font = '600 18px sans-serif';
      for (let y = 30; y < h; y += 28)
        ctx.fillText('The quick brown fox jumps over the lazy dog 0123456789 '.repeat(Math.ceil(w / 500)), 10, y);
      return ed.makeBasePicture(c);
    };
    const kinds = ['rect', 'ellipse', 'arrow', 'line', 'pen', 'highlight', 'text', 'callout', 'step', 'arrow'];
    const marks = [];
    for (let i = 0; i < 50; i++) {
      const kind = kinds[i % kinds.length];
      const x = 40 + ((i * 173) % 1700),
        y = 40 + ((i * 97) % 900);
      const m = {
        ...ed.createMark(kind, i + 1, x, y, ed.newMarkStyle(kind, ed.DEFAULT_EDITOR_STYLE, 1), marks),
        x2: x + 160,
        y2: y + 90,
      };
      if (kind === 'text') Object.assign(m, { x2: x, y2: y, text: 'Look here\nand here' });
      if (kind === 'callout') m.text = 'A callout with a few words that wrap';
      if (kind === 'step') Object.assign(m, { x2: x, y2: y });
      if (kind === 'pen')
        m.pts = Array.from({ length: 40 }, (_, k) => (k % 2 === 0 ? x + k * 4 : y + 30 * Math.sin(k / 3)));
      if (i % 3 === 0) m.head = 'curved';
      marks.push(m);
    }
    for (let i = 0; i < 3; i++)
      marks.push({ id: 60 + i, kind: 'blur', x1: 100 + i * 500, y1: 600, x2: 500 + i * 500, y2: 900, width: 4 });
    marks.push({ id: 70, kind: 'spotlight', x1: 200, y1: 200, x2: 1600, y2: 900 });

    const base = picture(1920, 1080);
    const view = ed.newCanvas(1920, 1080);
    const ctx = ed.context2d(view);
    // A 1 × 1 read makes the canvas finish its drawing, so the figure is the real cost.
    const settle = () => ctx.getImageData(0, 0, 1, 1);
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    ed.effectCache.clear();
    let t = performance.now();
    ed.drawMarks(ctx, base, marks);
    settle();
    const cold = performance.now() - t;
    const times = [];
    for (let r = 0; r < rounds; r++) {
      t = performance.now();
      ed.drawMarks(ctx, base, marks);
      settle();
      times.push(performance.now() - t);
    }
    // While one mark is dragged every repaint holds one new record.
    const dragTimes = [];
    for (let r = 0; r < rounds; r++) {
      const moved = marks.map((m, i) => (i === 7 ? ed.moveMark(m, r, r) : m));
      t = performance.now();
      ed.drawMarks(ctx, base, moved);
      settle();
      dragTimes.push(performance.now() - t);
    }
    const directTimes = [];
    for (let r = 0; r < rounds; r++) {
      t = performance.now();
      ed.drawMarks(ctx, base, marks, { sprites: false });
      settle();
      directTimes.push(performance.now() - t);
    }
    const big = picture(4000, 3000);
    const filters = {};
    for (const mode of ['auto', 'document', 'bw', 'gray']) {
      const ft = [];
      for (let r = 0; r < 3; r++) {
        t = performance.now();
        const out = ed.documentFilter(big, mode);
        ed.context2d(out.canvas).getImageData(0, 0, 1, 1);
        ft.push(performance.now() - t);
      }
      filters[mode] = median(ft);
    }
    return {
      cold,
      median: median(times),
      best: Math.min(...times),
      worst: Math.max(...times),
      drag: median(dragTimes),
      direct: median(directTimes),
      filters,
      marks: marks.length,
    };
  }, rounds);
  const f = (v) => `${v.toFixed(1)} ms`;
  console.log(`repaint 1920x1080, ${result.marks} marks incl. 3 blurs and a spotlight (${rounds} rounds):`);
  console.log(`  first (effects and sprites made) ${f(result.cold)}`);
  console.log(`  again: median ${f(result.median)}, best ${f(result.best)}, worst ${f(result.worst)}  (goal < 8 ms)`);
  console.log(`  one mark dragged: median ${f(result.drag)}; without sprites: median ${f(result.direct)}`);
  console.log('document_filter 4000x3000 (median of 3):');
  for (const [mode, ms] of Object.entries(result.filters)) console.log(`  ${mode.padEnd(8)} ${f(ms)}  (goal < 300 ms)`);
} finally {
  await browser.close();
}
