// Page-side half of the tray end-to-end test, run in the main window by the shell's test hook.
// It records events and the captures the page starts (answered here, so no capture really runs)
// and reports each new one; the driver answers through the window's visibility and its keys.
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => {
  for (let t = 0; t < ms; t += 50) { if (await f()) return true; await sleep(50); }
  return false;
};
const call = async (name, args) => {
  const r = await realFetch('ipc://localhost/' + encodeURIComponent(name), {
    method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(args || {}),
  });
  return {status: r.status, text: await r.text()};
};

const realFetch = window.fetch.bind(window);
window.fetch = (input, init) => {
  if (String(input) === 'ipc://localhost/begin_capture') {
    __tbReport({stage: 'capture', args: JSON.parse(init.body)});
    return Promise.resolve(new Response('null', {status: 200, headers: {'content-type': 'application/json'}}));
  }
  return realFetch(input, init);
};
await until(() => document.body && document.body.textContent.includes('Tamberlyn'), 90000);
// Taken over only once the page shows: on a loaded machine this script can start before the
// page's modules have installed their receiver, which would then replace this one.
const prior = window.__zephranDeliver;
window.__zephranDeliver = (name, payload) => {
  if (prior) prior(name, payload);
  __tbReport({stage: 'event', name, payload});
};
const info = JSON.parse((await call('platform_info')).text);
const out = {stage: 'ready', screenCapture: info.screenCapture, visible: (await call('plugin:window|is_visible')).text};
if (info.screenCapture) {
  // The page's own registration run: done once the note attribute or every register answer is in.
  await sleep(1500);
  out.note = document.querySelector('.main-view')?.getAttribute('data-shortcut-note') ?? '';
} else {
  // This build cannot capture, so the page registers nothing: register the defaults the way the
  // page's hotkey client does and let the key events report themselves.
  await call('plugin:event|listen', {event: 'global-shortcut'});
  await call('plugin:global-shortcut|unregister_all');
  out.refused = [];
  for (const k of ['PrintScreen', 'CommandOrControl+Shift+2', 'CommandOrControl+Shift+3', 'CommandOrControl+Shift+4']) {
    const r = await call('plugin:global-shortcut|register', {shortcuts: [k]});
    if (r.status !== 200) out.refused.push({k, text: r.text});
  }
}
__tbReport(out);

// The driver hides the main window with Ctrl+Alt+H (a shortcut of this script's own); every
// change of the main window's visibility is reported.
await call('plugin:global-shortcut|register', {shortcuts: ['CommandOrControl+Alt+H']});
const before = window.__zephranDeliver;
window.__zephranDeliver = (name, payload) => {
  before(name, payload);
  if (name === 'global-shortcut' && payload.shortcut === 'CommandOrControl+Alt+H' && payload.state === 'Pressed') {
    call('plugin:window|close').then((r) => __tbReport({stage: 'hide', r}));
  }
};
let seen = out.visible;
for (;;) {
  const v = (await call('plugin:window|is_visible')).text;
  if (v !== seen) __tbReport({stage: 'visible', visible: v});
  seen = v;
  await sleep(100);
}
