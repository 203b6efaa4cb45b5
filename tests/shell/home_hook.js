// Page-side half of the home page's end-to-end test (home_e2e.py). Records the page's own
// command calls and events, reports what the home page shows, and waits for the driver's
// clicks to arrive as calls.
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => {
  for (let t = 0; t < ms; t += 100) { if (await f()) return true; await sleep(100); }
  return false;
};

// Resolves once `f` holds, checked at every change of the page (and once more at the end).
const whenDom = (f, ms) => new Promise((res) => {
  if (f()) { res(true); return; }
  const done = (v) => { mo.disconnect(); clearTimeout(timer); res(v); };
  const mo = new MutationObserver(() => { if (f()) done(true); });
  mo.observe(document.documentElement, {childList: true, subtree: true, characterData: true, attributes: true});
  const timer = setTimeout(() => done(!!f()), ms);
});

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

// The home page is ready once platform_info has answered and the footer shows its version.
await until(() => document.querySelector('[data-tile="open"]') && /Tamberlyn 0\.5\.0/.test(document.body.innerText), 90000);
await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
// Taken over only now: on a loaded machine this script can start before the page's own modules
// have installed their receiver, which would then replace this one.
const events = [];
const prior = window.__zephranDeliver;
window.__zephranDeliver = (name, payload) => {
  events.push({name, payload});
  if (prior) prior(name, payload);
};
const info = await (await realFetch('ipc://localhost/platform_info', {method: 'POST', headers: {'content-type': 'application/json'}, body: '{}'})).json();
const tiles = [...document.querySelectorAll('[data-tile]')].map((t) => {
  const r = t.getBoundingClientRect();
  return {kind: t.dataset.tile, title: t.querySelector('.tile-title').textContent, text: t.querySelector('.tile-text').textContent,
          disabled: t.disabled, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};
});
const hints = [...document.querySelectorAll('.key-hint')].map((k) => k.textContent);
// Tick "Copy to the clipboard" and "Save automatically as" and type the folder, as a user
// would in the settings panel: a picture opened from a file must still not be copied or saved.
const tick = (text) => [...document.querySelectorAll('label.check')].find((l) => l.textContent.includes(text)).querySelector('input').click();
tick('Copy to the clipboard');
tick('Save automatically as');
const folderField = document.querySelector('input[placeholder="Folder for saved captures"]');
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(folderField, '__SAVE_DIR__');
folderField.dispatchEvent(new Event('input', {bubbles: true}));
await sleep(100);
const stored = JSON.parse(localStorage.getItem('zephran.settings.v1'));
__tbReport({stage: 'home', screenCapture: info.screenCapture, tiles, hints,
            icon: document.querySelector('link[rel="icon"]').getAttribute('href'),
            settings: {copyAfter: stored.copyAfter, autoSave: stored.autoSave, folder: stored.folder}});

// The driver clicks a tile: a screen capture tile when this build captures, else "Open A Picture".
const target = info.screenCapture ? 'begin_capture' : 'plugin:dialog|open';
// The dialog answers only once the driver has used it, so its call counts as soon as it is sent.
const reached = await until(() => calls.some((c) => c.name === target && (!info.screenCapture || c.status !== undefined)), 90000);
const call = calls.find((c) => c.name === target);
__tbReport({stage: 'clicked', reached, call: call || null});

if (info.screenCapture) {
  // A full-screen capture finishes on its own: the picture arrives and the editor opens on it.
  // Timers of a page whose window is hidden for the capture may not run for a long while, so
  // these waits wake on changes of the page rather than on a polling timer.
  const ready = await whenDom(() => events.some((e) => e.name === 'capture-ready') && document.querySelector('[data-view="editor"]'), 60000);
  const ev = events.find((e) => e.name === 'capture-ready');
  // The settings ticked above copy and save it as well.
  let toast = [];
  const toastSeen = await whenDom(() => {
    const texts = [...document.querySelectorAll('.toast-msg')].map((t) => t.textContent);
    if (texts.some((t) => /^Copied and saved /.test(t))) toast = texts;
    return toast.length > 0;
  }, 60000);
  return {stage: 'done', ready, payload: ev ? ev.payload : null, errors: events.filter((e) => e.name === 'capture-error'),
          toastSeen, toast};
}
// The driver types a picture's path into the dialog: it opens in the editor.
const line = () => document.querySelector('[data-testid="picture-line"]');
const opened = await until(() => line() && line().textContent.includes(' px'), 60000);
const label = line();
const editor = document.querySelector('[data-view="editor"]');
const openImage = calls.find((c) => c.name === 'open_image') || null;
await sleep(500);
__tbReport({stage: 'opened', opened, label: label ? label.textContent : null, openImage,
            picture: editor ? editor.dataset.picture : null,
            steps: calls.filter((c) => c.name === 'copy_image' || c.name === 'export_image').length});

// This build captures nothing, so the page is handed the event a finished capture sends, for
// the opened picture: the after-capture steps run against the real copy and export commands.
window.__zephranDeliver('capture-ready', {id: JSON.parse(await (await realFetch('ipc://localhost/open_image', {
  method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify({path: openImage.args.path})})).text()).id,
  w: 7, h: 5, source: 'region'});
const toastSeen = await until(() => [...document.querySelectorAll('.toast')].some((t) => /^Copied and saved /.test(t.textContent)), 60000);
const toast = [...document.querySelectorAll('.toast-msg')].map((t) => t.textContent);
return {stage: 'done', toastSeen, toast, failed: calls.filter((c) => c.status && c.status !== 200)};
