// Page-side half of the export end-to-end test, run by the shell in the main window.
// __PNG_B64__, __JPG_B64__, __SAVE_PATH__, __OTHER_PATH__, __FOLDER__ and __BLOCKED__ are replaced by the driver.
const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
const call = async (name, args, init) => {
  const r = await fetch('ipc://localhost/' + encodeURIComponent(name), init || {
    method: 'POST',
    headers: {'content-type': 'application/json'},
    body: JSON.stringify(args || {}),
  });
  return {status: r.status, text: await r.text()};
};
// A picture as the raw body, the save request percent-encoded in x-zephran, as the web app sends it.
const withBody = (name, body, meta) => {
  const headers = {'content-type': 'application/octet-stream'};
  if (meta) headers['x-zephran'] = encodeURIComponent(JSON.stringify(meta));
  return call(name, null, {method: 'POST', headers, body});
};
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => {
  for (let t = 0; t < ms; t += 100) { if (await f()) return true; await sleep(100); }
  return false;
};

await until(() => document.body && document.body.innerText.includes('Tamberlyn'), 90000);
const png = bytes('__PNG_B64__');
const out = {stage: 'copied'};
out.notPicture = await withBody('copy_image', new TextEncoder().encode('not a picture'));
out.jpeg = await withBody('copy_image', bytes('__JPG_B64__'));
out.copy = await withBody('copy_image', png);
const width0 = window.innerWidth;
__tbReport(out);
// The driver reads the clipboard, then resizes the window to say so.
await until(() => window.innerWidth !== width0, 90000);

const saving = call('plugin:dialog|save', {options: {title: 'Export a test picture', defaultPath: '__SAVE_PATH__'}});
__tbReport({stage: 'dialog'});
const chosen = await saving;
const saved = {stage: 'saved', chosen};
const path = JSON.parse(chosen.text);
saved.viaDialog = await withBody('export_image', png, {path, opts: {format: 'jpg'}});
saved.again = await withBody('export_image', png, {path, opts: {format: 'jpg'}});
saved.notChosen = await withBody('export_image', png, {path: '__OTHER_PATH__', opts: {format: 'png'}});
saved.escape = await withBody('export_image', png, {folder: '__FOLDER__', stem: '../escaped', opts: {format: 'png'}});
saved.relative = await withBody('export_image', png, {folder: 'relative', stem: 'x', opts: {format: 'png'}});
saved.folder1 = await withBody('export_image', png, {folder: '__FOLDER__', stem: 'shot', opts: {format: 'png'}});
saved.folder2 = await withBody('export_image', png, {folder: '__FOLDER__', stem: 'shot', opts: {format: 'png'}});
saved.pdf = await withBody('export_image', png, {folder: '__FOLDER__', stem: 'doc', opts: {format: 'pdf', pdfPage: 'a4'}});
// The "folder" is a file: no write can succeed there, so the picture goes to the Pictures folder.
saved.fallback = await withBody('export_image', png, {folder: '__BLOCKED__', stem: 'blocked', opts: {format: 'png'}});
__tbReport(saved);
// The page that asked for the copy goes away (reloaded: its document and scripts are gone) and
// the clipboard must keep serving. Black first, so the driver can tell the new page from this one.
document.documentElement.innerHTML = '<body style="margin:0;background:#000"></body>';
const width1 = window.innerWidth;
__tbReport({stage: 'leaving'});
await until(() => window.innerWidth !== width1, 90000);
location.reload();
