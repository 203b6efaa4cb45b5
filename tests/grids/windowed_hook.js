// Page-side half of the windowed grids test, run by the shell in the main window: begins a
// grids capture with the result form "separate", then reports the capture's end, its notes
// and the bytes of the page and of every grid stored before it. The driver does the user's part.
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
const ENDS = ['capture-ready', 'capture-cancelled', 'capture-error'];
await until(() => document.body && document.body.innerText.includes('Tamberlyn'), 90000);
// Taken over only once the page shows: earlier, the page's own receiver would replace this one.
const events = [];
const prior = window.__zephranDeliver;
window.__zephranDeliver = (name, payload) => {
  events.push({name, payload});
  if (prior) prior(name, payload);
};
for (const e of [...ENDS, 'capture-note', 'scroll-progress']) await call('plugin:event|listen', {event: e});

const base64 = (bytes) => {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
};
const png = async (id) => base64(new Uint8Array(await (await fetch('zcap://localhost/result/' + id)).arrayBuffer()));

const scroll = {auto: true, up: true, down: true, left: false, right: false, settleMs: 450, stepFraction: 0.6,
                maxSide: 30000, gridsOutput: 'separate'};
const begun = await call('begin_capture', {kind: 'grids', scroll});
__tbReport({stage: 'begun', begun});
await until(() => events.some((e) => ENDS.includes(e.name)), 240000);
const end = events.find((e) => ENDS.includes(e.name)) || null;
const out = {stage: 'ended', event: end};
if (end && end.name === 'capture-ready') {
  await until(() => events.some((e) => e.name === 'capture-note'), 20000);
  out.page = await png(end.payload.id);
  out.grids = [await png(end.payload.id - 2), await png(end.payload.id - 1)];
}
out.notes = events.filter((e) => e.name === 'capture-note').map((e) => e.payload);
out.progress = [...new Set(events.filter((e) => e.name === 'scroll-progress').map((e) => e.payload.msg.split(' \u00b7 ')[0]))];
out.visible = await until(async () => (await call('plugin:window|is_visible', {})).text === 'true', 60000);
__tbReport(out);
