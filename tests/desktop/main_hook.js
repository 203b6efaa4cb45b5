// Runs in the main window once its page has loaded (desktop_e2e.py): reports what the home page
// shows, hides the window for the burst of starts, then follows the captures the driver makes
// with the keyboard.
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
const visible = async () => (await call('plugin:window|is_visible', {})).text === 'true';

await until(() => document.querySelector('[data-tile="region"]'), 90000);
// The first registration run ends a moment after the page shows.
await until(() => document.querySelector('.main-view[data-shortcut-note]'), 20000);
const events = [];
const prior = window.__zephranDeliver;
window.__zephranDeliver = (name, payload) => {
  events.push({name, payload});
  if (prior) prior(name, payload);
};
const text = (sel) => { const e = document.querySelector(sel); return e ? e.textContent : null; };
__tbReport({
  stage: 'home',
  regionText: text('[data-tile="region"] .tile-text'),
  regionWarn: text('[data-tile="region"] .tile-warn'),
  fullWarn: text('[data-tile="full"] .tile-warn'),
  hintWarns: [...document.querySelectorAll('.key-hint-warn')].map((e) => e.textContent),
});

// A burst of starts must bring the hidden window back.
await call('plugin:window|close', {});
await until(async () => !(await visible()), 30000);
__tbReport({stage: 'hidden'});
__tbReport({stage: 'restored', back: await until(visible, 180000)});

// The scrolling capture, started and ended by the driver's keys.
const ready = (source) => events.filter((e) => e.name === 'capture-ready' && e.payload.source === source);
await until(() => ready('scroll').length > 0, 300000);
__tbReport({stage: 'scroll-done', ready: ready('scroll').map((e) => e.payload)});

// A delay before the next capture: a second start during it is refused while no window shows.
document.querySelector('[title="Back to capture"]')?.click();
await until(() => document.querySelector('.segmented[aria-label="Delay"]'), 30000);
[...document.querySelectorAll('.segmented[aria-label="Delay"] button')].find((b) => b.textContent === '3 s').click();
__tbReport({stage: 'delay-set'});
await until(() => ready('full').length > 0, 300000);
return {stage: 'full-done', ready: ready('full').map((e) => e.payload)};
