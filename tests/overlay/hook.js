// Page-side half of the overlay end-to-end test, run by the shell in the main window. For each
// case it begins a capture, says so, and reports the capture event that ends it (with the
// picture's bytes when asked) once the main window is back. The driver does the user's part.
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
// Woken by the event itself: timers of a hidden page (the main window hides during a capture)
// may be held back for a long time.
const endAfter = (from) => new Promise((resolve) => {
  const look = () => {
    const ev = events.slice(from).find((e) => ENDS.includes(e.name));
    if (ev) resolve(ev);
    else waiting.push(look);
  };
  look();
});

await until(() => document.body && document.body.innerText.includes('Tamberlyn'), 90000);
// Only now: the app sets its own receiver when its script runs, which may be after this hook starts.
const events = [];
const waiting = [];
const prior = window.__zephranDeliver;
window.__zephranDeliver = (name, payload) => {
  events.push({name, payload});
  for (const wake of waiting.splice(0)) wake();
  if (prior) prior(name, payload);
};
for (const e of ENDS) await call('plugin:event|listen', {event: e});

const base64 = (bytes) => {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
};

const cases = __CASES__;
for (const c of cases) {
  const from = events.length;
  const begun = await call('begin_capture', {kind: c.kind});
  __tbReport({stage: c.name, begun});
  const ev = await endAfter(from);
  const out = {stage: c.name + ' ended', event: ev};
  if (ev && ev.name === 'capture-ready' && c.bytes) {
    const r = await fetch('zcap://localhost/result/' + ev.payload.id);
    out.png = base64(new Uint8Array(await r.arrayBuffer()));
  }
  out.visible = await until(async () => (await call('plugin:window|is_visible', {})).text === 'true', 60000);
  __tbReport(out);
}
__tbReport({stage: 'end'});
