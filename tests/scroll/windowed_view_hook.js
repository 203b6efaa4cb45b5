// Runs in every view window of the windowed manual scrolling test: the bar says where its
// Done button lies in the window, so that the driver can click it.
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
if (!window.__ZEPHRAN_LABEL.startsWith('bar-')) return null;
let done = null;
for (let t = 0; t < 60000 && !done; t += 50) {
  done = [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Done'));
  if (!done) await sleep(50);
}
if (!done) return {stage: 'done-button', missing: true};
await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
const r = done.getBoundingClientRect();
return {stage: 'done-button', x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2)};
