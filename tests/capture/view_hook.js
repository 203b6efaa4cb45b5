// Runs in every view window (overlay-<n>, bar-<n>) once its page has loaded. It reports
// which view the window shows; where the view is still a placeholder it plays the user's
// part through the view's own commands, following __PLAN__ (by window label).
const call = async (name, args) => {
  const r = await fetch('ipc://localhost/' + encodeURIComponent(name), {
    method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(args || {}),
  });
  return {status: r.status, text: await r.text()};
};
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const label = window.__ZEPHRAN_LABEL;
for (let t = 0; t < 30000 && !(document.getElementById('root') || {}).childElementCount; t += 50) await sleep(50);
const placeholder = !!document.querySelector('.view-placeholder');
if (!placeholder) {
  // The real view shows its window itself; tell the driver once it is on the screen.
  for (let t = 0; t < 60000; t += 50) {
    if ((await call('plugin:window|is_visible', {})).text === 'true') break;
    await sleep(50);
  }
  await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
  __tbReport({stage: 'view-shown', label});
  return {stage: 'view', label, placeholder};
}
__tbReport({stage: 'view', label, placeholder});
if (label.startsWith('bar-')) {
  await call('plugin:window|show', {});
  return {stage: 'view-shown', label};
}
const step = (__PLAN__)[label] || {rect: null};
let rect = step.rect;
if (step.click) {
  const info = JSON.parse((await call('overlay_info', {})).text);
  const [x, y] = step.click;
  const hit = info.windows.find((w) => w.r.x <= x && x < w.r.x + w.r.w && w.r.y <= y && y < w.r.y + w.r.h);
  rect = hit ? hit.r : null;
}
__tbReport({stage: 'view-done', label, rect});
// The command closes this window: its answer never arrives.
call('overlay_done', {rect}).catch(() => undefined);
return null;
