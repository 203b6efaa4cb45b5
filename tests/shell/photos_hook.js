// Page-side half of the photo-stitching end-to-end test (photos_e2e.py): puts the focus on the
// "Stitch Photos" tile for the driver's Return, records what the camera commands answered, and
// reports the toasts and the editor once the run has ended.
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => {
  for (let t = 0; t < ms; t += 100) { if (await f()) return true; await sleep(100); }
  return false;
};

const calls = [];
const realFetch = window.fetch.bind(window);
window.fetch = async (input, init) => {
  const url = typeof input === 'string' ? input : input.url;
  const entry = {name: url.startsWith('ipc://localhost/') ? decodeURIComponent(url.slice(16)) : url};
  if (init && typeof init.body === 'string') { try { entry.args = JSON.parse(init.body); } catch (e) { /* raw body */ } }
  calls.push(entry);
  const res = await realFetch(input, init);
  entry.status = res.status;
  entry.text = await res.clone().text();
  return res;
};

// The home page is ready once platform_info has answered and the footer shows the version.
await until(() => document.querySelector('[data-tile="photos"]') && /Tamberlyn \d/.test(document.body.innerText), 90000);
await sleep(300);
const tile = document.querySelector('[data-tile="photos"]');
tile.focus();
__tbReport({stage: 'home', focused: document.activeElement === tile});

// The driver picks the photos in the file chooser; the run ends in the editor with its toasts.
const toasts = () => [...document.querySelectorAll('.toast-msg')].map((t) => t.textContent);
const ended = await until(() => document.querySelector('.main-view')?.dataset.page === 'editor'
  && calls.some((c) => c.name === 'cam_finish' && c.status !== undefined) && toasts().length > 0, 120000);
const line = () => document.querySelector('[data-testid="picture-line"]');
await until(() => line() && line().textContent.includes(' px'), 30000);
__tbReport({stage: 'done', ended, toasts: toasts(), label: line() ? line().textContent : null,
            begin: calls.find((c) => c.name === 'cam_begin') || null,
            frames: calls.filter((c) => c.name === 'cam_frame').map((c) => ({status: c.status, text: c.text})),
            finish: calls.find((c) => c.name === 'cam_finish') || null,
            cancelled: calls.some((c) => c.name === 'cam_cancel')});
