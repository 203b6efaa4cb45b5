// Page-side half of the library end-to-end test, run by the shell as the body of an async
// function in the main window. __SMALL_PNG__ and __BIG_PNG__ are replaced by the driver.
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

await until(() => document.body && document.body.innerText.includes('Tamberlyn'), 90000);

// The user opens a picture: it becomes a result and a library item at once.
const opened = await call('open_image', {path: '__SMALL_PNG__'});
const out = {stage: 'opened', opened};
const lib = opened.status === 200 ? JSON.parse(opened.text).lib : undefined;
out.lib = lib;
if (lib) {
  // The listing shows the item; its writer finishes shortly after.
  let listed = null;
  out.written = await until(async () => {
    const l = await call('lib_list', {});
    if (l.status !== 200) return false;
    listed = JSON.parse(l.text).items.find((i) => i.id === lib);
    return listed && !listed.writing;
  }, 60000);
  out.listed = listed;
  const thumb = await fetch('zcap://localhost/lib/' + lib + '/thumb');
  const bytes = new Uint8Array(await thumb.arrayBuffer());
  out.thumb = {status: thumb.status, type: thumb.headers.get('content-type'), size: bytes.length,
               head: Array.from(bytes.slice(0, 3))};
  const img = new Image();
  img.src = 'zcap://localhost/lib/' + lib + '/thumb';
  await img.decode().catch(() => {});
  out.thumbSize = [img.naturalWidth, img.naturalHeight];
  const original = await fetch('zcap://localhost/lib/' + lib + '/original');
  out.original = {status: original.status, type: original.headers.get('content-type')};
  out.missing = (await fetch('zcap://localhost/lib/' + lib + '-x/thumb')).status;
}
__tbReport(out);

// A large picture, then the driver ends the program at once: its writer must finish first.
const big = await call('open_image', {path: '__BIG_PNG__'});
__tbReport({stage: 'big', big});
return {stage: 'done'};
