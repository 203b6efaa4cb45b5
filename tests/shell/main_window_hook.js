// Page-side half of main_window_e2e.py, run in the main window at each start of the program.
// The first start checks what the main window survives and when it comes back; it ends by
// storing settings of the wrong types, which the second start must still show.
const call = async (name, args) => {
  const r = await fetch('ipc://localhost/' + encodeURIComponent(name), {
    method: 'POST',
    headers: {'content-type': 'application/json'},
    body: JSON.stringify(args || {}),
  });
  return {status: r.status, text: await r.text()};
};
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => {
  for (let t = 0; t < ms; t += 100) { if (await f()) return true; await sleep(100); }
  return false;
};
const RUN = 'tb-e2e-main-window-run';

if (localStorage.getItem(RUN) !== null) {
  // Second start: the stored settings are of the wrong types.
  const shown = await until(() => document.querySelector('h1') || document.querySelector('.view-failed'), 60000);
  const h1 = document.querySelector('h1');
  const failed = document.querySelector('.view-failed');
  return {stage: 'second-start', shown, home: h1 ? h1.textContent : null, failed: failed ? failed.textContent : null,
          stored: localStorage.getItem('zephran.settings.v1')};
}
localStorage.setItem(RUN, '1');

const events = [];
await until(() => /Tamberlyn 0\.5\.0/.test(document.body.innerText), 90000);
// Taken once the page has started: one taken earlier may be a dispatcher the page replaced,
// and calling it would hand the page's own listeners nothing.
const prior = window.__zephranDeliver;
window.__zephranDeliver = (name, payload) => {
  events.push(name);
  if (prior) prior(name, payload);
};
await call('plugin:event|listen', {event: 'capture-cancelled'});
__tbReport({stage: 'home'});

// The selection commands sent from the main window itself: they may close only overlays.
const done = await call('overlay_done', {rect: null});
const grids = await call('overlay_grids_done', {page: null, grids: []});
await sleep(500);
const visible = await call('plugin:window|is_visible', {});
__tbReport({stage: 'overlay-done', done, grids, visible: visible.text});

// The driver starts a capture with the shortcut and cancels it with Esc: shown before, shown after.
const cancelled = (n) => until(() => events.filter((e) => e === 'capture-cancelled').length >= n, 90000);
const first = await cancelled(3);
await sleep(1000);
const back = await call('plugin:window|is_visible', {});
await call('plugin:window|close', {});
await until(async () => (await call('plugin:window|is_visible', {})).text === 'false', 10000);
__tbReport({stage: 'closed', first, back: back.text});

// Again with the window closed: it stays closed.
const second = await cancelled(4);
await sleep(1500);
const after = await call('plugin:window|is_visible', {});
__tbReport({stage: 'second-cancel', second, visible: after.text});

// Settings of the wrong types, as an old version or a hand edit might leave them.
localStorage.setItem('zephran.settings.v1', JSON.stringify({keys: {region: null, full: 3}, autoFormat: null}));
await sleep(1500);  // the web storage reaches the disk
return {stage: 'stored'};
