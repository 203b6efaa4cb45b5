// Page-side half of reopen_e2e.py, run by the shell in the main window. It records the page's
// command calls and reports where things are and what the stage shows; the driver clicks,
// drags and types with XTest as a user would.
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => {
  for (let t = 0; t < ms; t += 100) { if (await f()) return true; await sleep(100); }
  return false;
};
const frames = () => new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));

const calls = [];
const realFetch = window.fetch.bind(window);
window.fetch = async (input, init) => {
  const url = typeof input === 'string' ? input : input.url;
  if (!url.startsWith('ipc://localhost/')) return realFetch(input, init);
  const entry = {name: decodeURIComponent(url.slice(16))};
  const meta = init && init.headers && init.headers['x-zephran'];
  if (meta) entry.meta = JSON.parse(decodeURIComponent(meta));
  calls.push(entry);
  const res = await realFetch(input, init);
  entry.status = res.status;
  entry.text = await res.clone().text();
  return res;
};
const centre = (el) => {
  const r = el.getBoundingClientRect();
  return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};
};
const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text || b.title === text);
const line = () => (document.querySelector('[data-testid="picture-line"]') || {}).textContent || '';
const loaded = () => / px/.test(line());
// Where the picture lies: the editor fits it (one device pixel per CSS pixel here), so picture
// point (x, y) is at (left + ox + x*z, top + oy + y*z) in the window.
const placement = () => {
  const c = document.querySelector('[data-testid="stage-canvas"]').getBoundingClientRect();
  const [w, h] = line().match(/(\d+) × (\d+)/).slice(1).map(Number);
  const W = c.width, H = c.height;
  const z = Math.max(0.01, Math.min((W - 48) / w, (H - 48) / h, 1));
  return {left: c.left, top: c.top, ox: Math.max(24, (W - w * z) / 2), oy: h * z < H ? (H - h * z) / 2 : 24, z, w, h};
};
// The stage's colour at picture point (x, y): red where a mark's line runs.
const stageRed = (x, y) => {
  const at = placement();
  const canvas = document.querySelector('[data-testid="stage-canvas"]');
  const px = canvas.getContext('2d').getImageData(Math.round(at.ox + x * at.z), Math.round(at.oy + y * at.z), 1, 1).data;
  return px[0] > 170 && px[1] < 120 && px[2] < 120;
};
const saves = (from) => calls.slice(from).filter((c) => c.name.startsWith('lib_save'))
  .map((c) => ({name: c.name, base: c.meta && c.meta.base, status: c.status,
                project: c.meta && c.meta.project ? JSON.parse(c.meta.project) : undefined}));
const finalSaved = (from) => until(() => calls.slice(from).some((c) => c.name === 'lib_save_edited' && c.status !== undefined), 60000);
const undoOn = () => !!button('Undo (Ctrl+Z)') && !button('Undo (Ctrl+Z)').disabled;

await until(() => document.querySelector('[data-tile="open"]') && /Tamberlyn 0\.5\.0/.test(document.body.innerText), 90000);
document.querySelector('[data-tile="open"]').scrollIntoView({block: 'center'});
await sleep(300);
await frames();
__tbReport({stage: 'home', open: centre(document.querySelector('[data-tile="open"]'))});

await until(loaded, 90000);
await sleep(300);
const opened = calls.find((c) => c.name === 'open_image');
__tbReport({stage: 'editor', at: placement(), lib: opened && opened.status === 200 ? JSON.parse(opened.text).lib : null});

// 1. A box, closed, back again: the box and the history are there.
await until(undoOn, 60000);
let mark = calls.length;
__tbReport({stage: 'drawn', back: centre(button('Back to capture'))});
await finalSaved(mark);
await until(() => button('Back To The Picture'), 60000);
await frames();
__tbReport({stage: 'home-1', backTo: centre(button('Back To The Picture')), saves: saves(mark)});
await until(loaded, 60000);
await sleep(300);
await frames();
__tbReport({stage: 'reopened-1', line: line(), undo: undoOn(), red: stageRed(190, 60),
            picture: centre(button('Picture'))});

// 2. Turned right, closed, back again: the turned picture with the turned box.
await until(() => button('Rotate right'), 60000);
await frames();
__tbReport({stage: 'menu', rotate: centre(button('Rotate right'))});
await until(() => /300 × 400/.test(line()), 60000);
mark = calls.length;
__tbReport({stage: 'turned', back: centre(button('Back to capture'))});
await finalSaved(mark);
await until(() => button('Back To The Picture'), 60000);
await frames();
__tbReport({stage: 'home-2', backTo: centre(button('Back To The Picture')), saves: saves(mark)});
await until(loaded, 60000);
await sleep(300);
await frames();
// Turned right, the box's top edge (y 60 from x 80 to 300) runs down at x 240.
__tbReport({stage: 'reopened-2', line: line(), at: placement(), red: stageRed(240, 190)});

// 3. A second mark on the turned picture, then closing: the saves go on from the turned base.
mark = calls.length;
await until(() => calls.slice(mark).some((c) => c.name === 'lib_save_project' && c.status !== undefined), 60000);
__tbReport({stage: 'drawn-2', back: centre(button('Back to capture')), saves: saves(mark)});
mark = calls.length;
await finalSaved(mark);
return {stage: 'closed', saves: saves(mark)};
