// Runs in every view window (overlay-<n>, bar-<n>) once its page has loaded (desktop_e2e.py):
// says when the window is on the screen; a bar then says what its message line shows once a
// refused capture reaches it.
const call = async (name, args) => {
  const r = await fetch('ipc://localhost/' + encodeURIComponent(name), {
    method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(args || {}),
  });
  return {status: r.status, text: await r.text()};
};
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const label = window.__ZEPHRAN_LABEL;
for (let t = 0; t < 60000; t += 50) {
  if ((await call('plugin:window|is_visible', {})).text === 'true') break;
  await sleep(50);
}
await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
__tbReport({stage: 'view-shown', label});
if (!label.startsWith('bar-')) return null;
for (let t = 0; t < 180000; t += 50) {
  const m = document.querySelector('.bar-msg');
  if (m && /already in progress/.test(m.textContent)) {
    return {stage: 'bar-refusal', label, text: m.textContent, warn: m.classList.contains('bar-msg-warn')};
  }
  await sleep(50);
}
return {stage: 'bar-refusal', label, text: null};
