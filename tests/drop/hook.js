// Page-side half of the drop end-to-end test (e2e.py), run in the main window by the shell's
// test hook. It records the page's command calls, the drop events and the toasts; after each
// drop the driver makes it reports what the page did, then goes back to the home page.
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => {
  for (let t = 0; t < ms; t += 50) { if (await f()) return true; await sleep(50); }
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
  return res;
};

await until(() => document.querySelector('[data-view="home"]') && /Tamberlyn 0\.5\.0/.test(document.body.innerText), 90000);
const drops = [];
const prior = window.__zephranDeliver;
window.__zephranDeliver = (name, payload) => {
  if (name === 'picture-dropped') drops.push(payload);
  if (prior) prior(name, payload);
};
// Every toast that shows, in order (they fade after a while).
const toasts = [];
new MutationObserver(() => {
  for (const t of document.querySelectorAll('.toast-msg')) {
    if (!t.dataset.tbSeen) { t.dataset.tbSeen = '1'; toasts.push(t.textContent); }
  }
}).observe(document.body, {childList: true, subtree: true, characterData: true});

const line = () => document.querySelector('[data-testid="picture-line"]');
for (let round = 1; ; round++) {
  const callsBefore = calls.length, toastsBefore = toasts.length, dropsBefore = drops.length;
  __tbReport({stage: 'home', round});
  // The driver drags; the page either opens the picture or says why not.
  await until(() => drops.length > dropsBefore, 120000);
  const settled = await until(() => !document.querySelector('.busy') &&
      ((line() && line().textContent.includes(' px')) || toasts.length > toastsBefore), 60000);
  const editor = document.querySelector('[data-view="editor"]');
  __tbReport({stage: 'outcome', round, settled, drop: drops[dropsBefore] ?? null,
              label: editor && line() ? line().textContent : null, picture: editor ? editor.dataset.picture : null,
              calls: calls.slice(callsBefore).filter((c) => c.name.startsWith('open_') || c.name === 'copy_image'),
              toasts: toasts.slice(toastsBefore)});
  if (editor) {
    editor.querySelector('button').click();
    await until(() => document.querySelector('[data-view="home"]'), 30000);
  }
  await sleep(300);
}
