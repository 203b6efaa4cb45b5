// Page-side half of the end-to-end test, run by the shell as the body of an async
// function in the main window. __TEST_PNG__ is replaced by the driver.
const call = async (name, args, init) => {
  const r = await fetch('ipc://localhost/' + encodeURIComponent(name), init || {
    method: 'POST',
    headers: {'content-type': 'application/json'},
    body: JSON.stringify(args || {}),
  });
  // A cross-origin answer is readable only when it names our origin in
  // Access-Control-Allow-Origin, so every status seen here proves the header.
  return {status: r.status, text: await r.text()};
};
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => {
  for (let t = 0; t < ms; t += 100) { if (await f()) return true; await sleep(100); }
  return false;
};

const home = await until(() => document.body && document.body.innerText.includes('Tamberlyn'), 90000);
// Keep whatever receiver the web app installed, and record what arrives. Taken over only once the
// page shows: on a loaded machine this script can start before the page's modules have run, and
// their receiver would then replace this one.
const events = [];
const prior = window.__zephranDeliver;
window.__zephranDeliver = (name, payload) => {
  events.push({name, payload});
  if (prior) prior(name, payload);
};
// Two frames later the page is on screen.
await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
const width0 = window.innerWidth;
__tbReport({stage: 'home', home, label: window.__ZEPHRAN_LABEL, view: window.__ZEPHRAN_VIEW ?? null});
// The driver takes its screenshot, then resizes the window to say it is done.
const resized = await until(() => window.innerWidth !== width0, 90000);

const out = {stage: 'calls', resized};
out.info = await call('platform_info', {});
out.info2 = await call('platform_info', {});
out.acl = await call('plugin:window|maximize', {});
out.shortcutAcl = await call('plugin:global-shortcut|register_all', {});
out.notHere = await call('plugin:path|join', {});
out.unknown = await call('no_such_command', {});
out.version = await call('plugin:app|version', {});
out.fileUrl = await call('plugin:opener|open_url', {url: 'file:///etc/passwd'});
out.reveal = await call('plugin:opener|reveal_item_in_dir', {path: '/no/such/file.png'});
out.noEvent = await call('plugin:event|listen', {name: 'x'});
out.getCall = await call('platform_info', null, {method: 'GET'});
out.badArgs = await call('plugin:event|listen', null, {method: 'POST', headers: {'content-type': 'application/json'}, body: '{"event":'});
out.opened = await call('open_image', {path: '__TEST_PNG__'});
if (out.opened.status === 200) {
  const id = JSON.parse(out.opened.text).id;
  const r = await fetch('zcap://localhost/result/' + id);
  const bytes = new Uint8Array(await r.arrayBuffer());
  out.zcap = {status: r.status, type: r.headers.get('content-type'), size: bytes.length,
              head: Array.from(bytes.slice(0, 8))};
  const miss = await fetch('zcap://localhost/result/4294967296');
  out.zcapMiss = miss.status;
}
const raw = await call('open_bytes', null, {
  method: 'POST',
  headers: {'content-type': 'application/octet-stream', 'x-zephran': encodeURIComponent('{"name":"x.png"}')},
  body: new Uint8Array([1, 2, 3]),
});
out.rawBody = raw.status;
__tbReport(out);

// System-wide shortcuts: the driver presses the key once the page is ready. The
// combination is none of the program's own capture shortcuts, which it registers itself.
const keys = {stage: 'keys'};
keys.listen = await call('plugin:event|listen', {event: 'global-shortcut'});
keys.reg = await call('plugin:global-shortcut|register', {shortcuts: ['CommandOrControl+Shift+7']});
keys.again = await call('plugin:global-shortcut|register', {shortcuts: ['Ctrl+Shift+7']});
keys.bad = await call('plugin:global-shortcut|register', {shortcuts: ['Hyper+Q']});
keys.is = await call('plugin:global-shortcut|is_registered', {shortcut: 'CommandOrControl+Shift+7'});
__tbReport(keys);
const pressed = await until(() => events.some((e) => e.name === 'global-shortcut'), 60000);
const shortcut = events.find((e) => e.name === 'global-shortcut');
keys.unregisterAll = await call('plugin:global-shortcut|unregister_all', {});
keys.isAfter = await call('plugin:global-shortcut|is_registered', {shortcut: 'CommandOrControl+Shift+7'});
__tbReport({stage: 'pressed', pressed, payload: shortcut ? shortcut.payload : null,
            isAfter: keys.isAfter.text});

// Native dialogs: the driver answers them with the keyboard.
const opening = call('plugin:dialog|open', {options: {title: 'Open a test picture', filters: [{name: 'Pictures', extensions: ['png']}]}});
__tbReport({stage: 'dialog-open'});
const openAnswer = await opening;
const saving = call('plugin:dialog|save', {options: {title: 'Save a test picture', defaultPath: '__SAVE_PATH__'}});
__tbReport({stage: 'dialog-save', open: openAnswer});
const saveAnswer = await saving;
__tbReport({stage: 'dialogs', save: saveAnswer});

// Closing the main window hides it and tells the pages.
out.listen = await call('plugin:event|listen', {event: 'main-hidden'});
await call('plugin:window|close', {});
const hidden = await until(() => events.some((e) => e.name === 'main-hidden'), 60000);
const visible = await call('plugin:window|is_visible', {});
__tbReport({stage: 'hidden', hidden, events, visible: visible.text});

// The driver now starts a second instance, which must bring the window back.
const back = await until(async () => (await call('plugin:window|is_visible', {})).text === 'true', 90000);
return {stage: 'restored', back};
