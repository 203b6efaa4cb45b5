// Main-window half of the windowed manual scrolling test, run by the shell's test hook:
// says when the app listens and when the run has its first frame, then hands over how the
// run ended, its notes and its picture.
const call = async (name, args) => {
  const r = await fetch('ipc://localhost/' + encodeURIComponent(name), {
    method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(args || {}),
  });
  return {status: r.status, text: await r.text()};
};
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => {
  for (let t = 0; t < ms; t += 50) { if (await f()) return true; await sleep(50); }
  return false;
};

await until(() => document.body && document.body.innerText.includes('Tamberlyn'), 90000);
// Only once the page shows has the app set its own event receiver.
const events = [];
const prior = window.__zephranDeliver;
window.__zephranDeliver = (name, payload) => {
  events.push({name, payload});
  if (prior) prior(name, payload);
};
for (const e of ['capture-ready', 'capture-cancelled', 'capture-error', 'capture-note', 'scroll-progress'])
  await call('plugin:event|listen', {event: e});
__tbReport({stage: 'home'});
await until(() => events.some((e) => e.name === 'scroll-progress' && e.payload.frames >= 1), 120000);
__tbReport({stage: 'first-frame'});
const ends = ['capture-ready', 'capture-cancelled', 'capture-error'];
let end = null;
await until(() => (end = events.find((e) => ends.includes(e.name))), 120000);
const notes = events.filter((e) => e.name === 'capture-note').map((e) => e.payload).join(' | ');
const bars = events.filter((e) => e.name === 'scroll-progress').map((e) => e.payload.frames + ' frames ' + e.payload.w + 'x' + e.payload.h);
let png = '';
if (end && end.name === 'capture-ready') {
  const b = new Uint8Array(await (await fetch('zcap://localhost/result/' + end.payload.id)).arrayBuffer());
  for (let i = 0; i < b.length; i += 0x8000) png += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
  png = btoa(png);
}
// The picture last: the driver reads it to the end of the line.
return {stage: 'result', end: end ? end.name + ' ' + JSON.stringify(end.payload) : 'timeout', notes,
        bar: bars.slice(-3).join(' / '), png};
