// Page-side half of the home page's end-to-end test (home_e2e.py). Records the page's own
// command calls and events, reports what the home page shows, and waits for the driver's
// clicks to arrive as calls.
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
  if (!res.ok) entry.text = await res.clone().text();
  return res;
};
const events = [];
const prior = window.__zephranDeliver;
window.__zephranDeliver = (name, payload) => {
  events.push({name, payload});
  if (prior) prior(name, payload);
};

// The home page is ready once platform_info has answered and the footer shows its version.
await until(() => document.querySelector('[data-tile="open"]') && /Tamberlyn 0\.5\.0/.test(document.body.innerText), 90000);
await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
const info = await (await realFetch('ipc://localhost/platform_info', {method: 'POST', headers: {'content-type': 'application/json'}, body: '{}'})).json();
const tiles = [...document.querySelectorAll('[data-tile]')].map((t) => {
  const r = t.getBoundingClientRect();
  return {kind: t.dataset.tile, title: t.querySelector('.tile-title').textContent, text: t.querySelector('.tile-text').textContent,
          disabled: t.disabled, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};
});
const hints = [...document.querySelectorAll('.key-hint')].map((k) => k.textContent);
__tbReport({stage: 'home', screenCapture: info.screenCapture, tiles, hints,
            icon: document.querySelector('link[rel="icon"]').getAttribute('href')});

// The driver clicks a tile: a screen capture tile when this build captures, else "Open A Picture".
const target = info.screenCapture ? 'begin_capture' : 'plugin:dialog|open';
// The dialog answers only once the driver has used it, so its call counts as soon as it is sent.
const reached = await until(() => calls.some((c) => c.name === target && (!info.screenCapture || c.status !== undefined)), 90000);
const call = calls.find((c) => c.name === target);
__tbReport({stage: 'clicked', reached, call: call || null});

if (info.screenCapture) {
  // A full-screen capture finishes on its own: the picture arrives and the editor opens on it.
  const ready = await until(() => events.some((e) => e.name === 'capture-ready') && document.querySelector('[data-view="editor"]'), 60000);
  const ev = events.find((e) => e.name === 'capture-ready');
  return {stage: 'done', ready, payload: ev ? ev.payload : null, errors: events.filter((e) => e.name === 'capture-error')};
}
// The driver types a picture's path into the dialog: it opens in the editor.
const line = () => document.querySelector('[data-testid="picture-line"]');
const opened = await until(() => line() && line().textContent.includes(' px'), 60000);
const editor = document.querySelector('[data-view="editor"]');
return {stage: 'done', opened, label: line() ? line().textContent : null, picture: editor ? editor.dataset.picture : null,
        openImage: calls.find((c) => c.name === 'open_image') || null};
