// Page-side half of the camera's end-to-end test (camera_e2e.py): puts the focus on the control
// to use, and reports what the camera commands answered, while the driver presses Return.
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
  calls.push(entry);
  const res = await realFetch(input, init);
  entry.status = res.status;
  entry.text = await res.clone().text();
  return res;
};
const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);

await until(() => document.querySelector('[data-tile="long"]'), 90000);
// The driver presses Return on the control that has the focus, as a keyboard user would.
const focus = (el) => { if (el) el.focus(); return el ? {focused: document.activeElement === el} : null; };
// Keeps the focus on the control (found again each time) until the press has done its work.
const holdFocus = (find, done, ms) => until(() => {
  if (done()) return true;
  const el = find();
  if (el && document.activeElement !== el) el.focus();
  return false;
}, ms);
__tbReport({stage: 'home', tile: focus(document.querySelector('[data-tile="long"]'))});

await holdFocus(() => document.querySelector('[data-tile="long"]'), () => document.querySelector('[data-view="camera"]'), 90000);
const streaming = await until(() => {
  const v = document.querySelector('[data-view="camera"] video');
  return v && v.videoWidth > 0 && button('Start') && !button('Start').disabled;
}, 60000);
const video = document.querySelector('[data-view="camera"] video');
__tbReport({stage: 'camera', page: document.querySelector('.main-view')?.dataset.page, streaming, size: video ? [video.videoWidth, video.videoHeight] : null,
            cameraError: (document.querySelector('.camera-error') || {}).textContent || '', start: focus(button('Start'))});

await holdFocus(() => button('Start'), () => button('Done'), 90000);
const framed = await until(() => calls.filter((c) => c.name === 'cam_frame' && c.status === 200).length >= 3, 90000);
__tbReport({stage: 'running', framed, begin: calls.find((c) => c.name === 'cam_begin') || null,
            frames: calls.filter((c) => c.name === 'cam_frame').slice(0, 3), done: focus(button('Done')),
            status: (document.querySelector('[data-status]') || {}).textContent || ''});

await holdFocus(() => button('Done'), () => !button('Done'), 90000);
const finished = await until(() => calls.some((c) => c.name === 'cam_finish' && c.status !== undefined)
  && document.querySelector('.main-view')?.dataset.page === 'editor', 90000);
const finish = calls.find((c) => c.name === 'cam_finish');
__tbReport({stage: 'done', finished, finish: finish || null, page: document.querySelector('.main-view')?.dataset.page});
