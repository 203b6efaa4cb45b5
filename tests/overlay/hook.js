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
const events = [];
const prior = window.__zephranDeliver;
window.__zephranDeliver = (name, payload) => {
  events.push({name, payload});
  if (prior) prior(name, payload);
};
const ENDS = ['capture-ready', 'capture-cancelled', 'capture-error'];

await until(() => document.body && document.body.innerText.includes('Tamberlyn'), 90000);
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
  const ended = await until(() => events.slice(from).some((e) => ENDS.includes(e.name)), 180000);
  const ev = events.slice(from).find((e) => ENDS.includes(e.name)) || null;
  const out = {stage: c.name + ' ended', ended, event: ev};
  if (ev && ev.name === 'capture-ready' && c.bytes) {
    const r = await fetch('zcap://localhost/result/' + ev.payload.id);
    out.png = base64(new Uint8Array(await r.arrayBuffer()));
  }
  out.visible = await until(async () => (await call('plugin:window|is_visible', {})).text === 'true', 60000);
  __tbReport(out);
}
__tbReport({stage: 'end'});
