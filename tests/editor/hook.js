// Page-side half of the editor's end-to-end test (e2e.py), run by the shell in the main window.
// It records the page's command calls and reports where things are on screen; the driver
// clicks, drags and types with XTest as a user would.
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => {
  for (let t = 0; t < ms; t += 100) { if (await f()) return true; await sleep(100); }
  return false;
};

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
// Where the picture lies in the window: the stage fits it as the editor does (one device pixel
// per CSS pixel here), so picture point (x, y) is at (left + ox + x*z, top + oy + y*z).
const placement = () => {
  const c = document.querySelector('[data-testid="stage-canvas"]').getBoundingClientRect();
  const [w, h] = document.querySelector('[data-testid="picture-line"]').textContent.match(/(\d+) × (\d+)/).slice(1).map(Number);
  const W = c.width, H = c.height;
  const z = Math.max(0.01, Math.min((W - 48) / w, (H - 48) / h, 1));
  return {left: c.left, top: c.top, ox: Math.max(24, (W - w * z) / 2), oy: h * z < H ? (H - h * z) / 2 : 24, z, w, h};
};
const loaded = () => {
  const line = document.querySelector('[data-testid="picture-line"]');
  return line && / px/.test(line.textContent);
};

// The tiles settle once platform_info has answered (the footer then shows the version).
await until(() => document.querySelector('[data-tile="open"]') && /Tamberlyn 0\.5\.0/.test(document.body.innerText), 90000);
// Below the screen tiles the Open tile may lie under the fold.
document.querySelector('[data-tile="open"]').scrollIntoView({block: 'center'});
await sleep(300);
await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
__tbReport({stage: 'home', open: centre(document.querySelector('[data-tile="open"]'))});

await until(loaded, 90000);
await sleep(300);
const opened = calls.find((c) => c.name === 'open_image');
__tbReport({stage: 'editor', at: placement(), lib: opened && opened.status === 200 ? JSON.parse(opened.text).lib : null});

// The arrow is in the history once Undo can take it back.
const drawn = await until(() => button('Undo (Ctrl+Z)') && !button('Undo (Ctrl+Z)').disabled, 60000);
__tbReport({stage: 'drawn', drawn});

const dialog = await until(() => document.querySelector('[data-testid="save-dialog"]'), 60000);
__tbReport({stage: 'dialog', dialog, jpg: centre(document.querySelector('[data-format="jpg"]'))});
// JPEG shows the quality slider, so the buttons move: their place is told once it is chosen.
const jpeg = await until(() => document.querySelector('.save-format.is-on[data-format="jpg"]'), 60000);
await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
__tbReport({stage: 'jpeg', jpeg, folder: centre(button('Save to Tamberlyn folder'))});

const toastText = () => [...document.querySelectorAll('.toast-msg')].map((t) => t.textContent);
await until(() => toastText().some((t) => /^(Saved|Could not save)/.test(t)), 60000);
__tbReport({stage: 'saved', toasts: toastText(), back: centre(button('Back to capture')),
            exported: calls.filter((c) => c.name === 'export_image').map((c) => ({meta: c.meta, status: c.status}))});

// Closing the editor saves the marks and the flattened picture into the item.
await until(() => calls.some((c) => c.name === 'lib_save_edited' && c.status !== undefined), 60000);
await until(() => document.querySelector('.dash-card-main'), 60000);
document.querySelector('.dash-card-main').scrollIntoView({block: 'center'});
await sleep(300);
await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
__tbReport({stage: 'closed', card: centre(document.querySelector('.dash-card-main')),
            saves: calls.filter((c) => c.name.startsWith('lib_save')).map((c) => ({name: c.name, base: c.meta && c.meta.base, status: c.status, text: c.text}))});

await until(() => calls.some((c) => c.name === 'lib_open' && c.status !== undefined), 60000);
await until(loaded, 60000);
await sleep(300);
const reopen = calls.find((c) => c.name === 'lib_open');
__tbReport({stage: 'reopened', at: placement(), project: reopen.status === 200 ? JSON.parse(reopen.text).project : null});

// The driver drags the arrow: 1.2 s later the moved arrow goes to the library.
const before = calls.length;
const moved = await until(() => calls.slice(before).some((c) => c.name === 'lib_save_project' && c.status !== undefined), 60000);
const last = calls.slice(before).filter((c) => c.name === 'lib_save_project').pop();
return {stage: 'moved', moved, project: last && last.meta ? last.meta.project : null, status: last && last.status};
