// Page-side half of hung_overlay_e2e.py, run in the main window: it reports when the page is
// ready and what the user is told once the capture whose overlay hung has been dropped.
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => {
  for (let t = 0; t < ms; t += 100) { if (await f()) return true; await sleep(100); }
  return false;
};
await until(() => /Tamberlyn 0\.5\.0/.test(document.body.innerText), 90000);
__tbReport({stage: 'home'});
const toasts = () => [...document.querySelectorAll('.toast-msg')].map((t) => t.textContent);
const told = await until(() => toasts().some((t) => t.startsWith('Capture failed')), 120000);
return {stage: 'told', told, toasts: toasts()};
