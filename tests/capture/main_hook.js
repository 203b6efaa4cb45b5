// Page-side half of the capture end-to-end test, run in the main window by the shell's
// test hook. The driver replaces __SCROLL_ONLY__ and __REGION_ONLY__ (true: only the
// scrolling captures, or only the others).
const call = async (name, args) => {
  const r = await fetch('ipc://localhost/' + encodeURIComponent(name), {
    method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(args || {}),
  });
  return {status: r.status, text: await r.text()};
};
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => {
  for (let t = 0; t < ms; t += 100) { if (await f()) return true; await sleep(100); }
  return false;
};

const events = [];
// The next end of a capture after index `from`.
const ends = ['capture-ready', 'capture-cancelled', 'capture-error'];
const nextEnd = async (from, ms = 120000) => {
  let found = null;
  await until(() => (found = events.slice(from).find((e) => ends.includes(e.name))), ms);
  return found || {name: 'timeout'};
};
const notes = (from) => events.slice(from).filter((e) => e.name === 'capture-note').map((e) => e.payload);
const png = async (id) => {
  const r = await fetch('zcap://localhost/result/' + id);
  const b = new Uint8Array(await r.arrayBuffer());
  let s = '';
  for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
  return btoa(s);
};
const mainVisible = async () => (await call('plugin:window|is_visible', {})).text === 'true';
const waiting = async () => (await call('overlay_info', {})).status === 200;

await until(() => document.body && document.body.innerText.includes('Tamberlyn'), 90000);
// Only once the page shows has the app set its own event receiver: wrapping it earlier
// would be undone by the app, and events would be missed.
const prior = window.__zephranDeliver;
window.__zephranDeliver = (name, payload) => {
  events.push({name, payload});
  if (prior) prior(name, payload);
};
for (const e of ['capture-ready', 'capture-cancelled', 'capture-error', 'capture-note', 'scroll-progress'])
  await call('plugin:event|listen', {event: e});
const homeWidth = window.innerWidth;
__tbReport({stage: 'home', info: (await call('platform_info', {})).text});
// The driver moves this window out of the way and resizes it to say so.
await until(() => window.innerWidth !== homeWidth, 120000);

let from, end;
if (!__SCROLL_ONLY__) {
// A region: the overlay opens; a second capture is refused while the first one runs.
from = events.length;
const begin = await call('begin_capture', {kind: 'region'});
const again = await call('begin_capture', {kind: 'region'});
__tbReport({stage: 'region-begun', begin, again, hidden: !(await mainVisible())});
end = await nextEnd(from);
__tbReport({stage: 'region', end, png: end.name === 'capture-ready' ? await png(end.payload.id) : null});

// A window, by a click; refused again while the overlay waits for the user.
await until(mainVisible, 30000);
from = events.length;
await call('begin_capture', {kind: 'region'});
await until(waiting, 60000);
const whileWaiting = await call('begin_capture', {kind: 'full'});
__tbReport({stage: 'click-begun', whileWaiting});
end = await nextEnd(from);
__tbReport({stage: 'click', end});

// Esc: cancelled, and the main window comes back.
await until(mainVisible, 30000);
from = events.length;
await call('begin_capture', {kind: 'region'});
__tbReport({stage: 'esc-begun'});
end = await nextEnd(from);
const back = await until(mainVisible, 30000);
__tbReport({stage: 'esc', end, back});

// The whole screen, without the overlay.
from = events.length;
await call('begin_capture', {kind: 'full'});
end = await nextEnd(from);
__tbReport({stage: 'full', end, png: end.name === 'capture-ready' ? await png(end.payload.id) : null});

}

if (__REGION_ONLY__) return {stage: 'done'};

// Scrolling from the overlay, automatic, down the page to its end. A long settle keeps a
// page that repaints slowly on a loaded machine from looking like its end.
await until(mainVisible, 30000);
from = events.length;
await call('begin_capture', {kind: 'scroll', scroll: {auto: true, up: false, down: true, left: false, right: false, settleMs: 1200}});
__tbReport({stage: 'scroll-begun'});
end = await nextEnd(from, 240000);
__tbReport({stage: 'scroll', end, notes: notes(from),
            png: end.name === 'capture-ready' ? await png(end.payload.id) : null});

// Manual scrolling, finished from the bar's side once a few frames are in. The driver
// first brings the page back to its top and says so by resizing this window.
await until(mainVisible, 30000);
const width0 = window.innerWidth;
__tbReport({stage: 'manual-ready'});
await until(() => window.innerWidth !== width0, 120000);
from = events.length;
await call('begin_capture', {kind: 'scroll'});
__tbReport({stage: 'manual-begun'});
await until(() => events.slice(from).some((e) => e.name === 'scroll-progress' && e.payload.frames >= 3), 120000);
const finish = await call('scroll_control', {action: 'finish'});
end = await nextEnd(from);
__tbReport({stage: 'manual', finish, end, png: end.name === 'capture-ready' ? await png(end.payload.id) : null});

// Cancel during an automatic run.
await until(mainVisible, 30000);
from = events.length;
await call('begin_capture', {kind: 'scroll', scroll: {auto: true, up: false, down: true, left: false, right: false, settleMs: 1200}});
__tbReport({stage: 'cancel-begun'});
await until(() => events.slice(from).some((e) => e.name === 'scroll-progress'), 120000);
await call('scroll_control', {action: 'cancel'});
end = await nextEnd(from);
const backAfterCancel = await until(mainVisible, 30000);
return {stage: 'cancel', end, back: backAfterCancel};
