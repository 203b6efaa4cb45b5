// Page-side half of the Dashboard's end-to-end test, run by the shell as the body of an async
// function in the main window. It works the Dashboard through its own buttons and fields;
// the driver answers the native folder dialog and checks the files on disk.
// __PNG_A__, __PNG_B__ are replaced by the driver.
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms = 60000) => {
  for (let t = 0; t < ms; t += 100) {
    const v = await f();
    if (v) return v;
    await sleep(100);
  }
  throw new Error('timed out: ' + f.toString().slice(0, 160));
};
const call = async (name, args) => {
  const r = await fetch('ipc://localhost/' + encodeURIComponent(name), {
    method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(args || {}),
  });
  return {status: r.status, text: await r.text()};
};
const dash = () => document.querySelector('section[aria-label="Dashboard"]');
const cards = () => [...dash().querySelectorAll('.dash-card')];
const cardWith = (text) => cards().find((c) => c.textContent.includes(text));
const button = (root, label) =>
  [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === label || b.getAttribute('aria-label') === label);
const filterButton = (label) =>
  [...dash().querySelectorAll('[aria-label="Filters"] button')].find((b) => b.textContent.startsWith(label + ' '));
const toastSeen = (text) => [...document.querySelectorAll('[role="status"]')].some((t) => t.textContent.includes(text));
const menuEntry = async (card, label) => {
  (await until(() => button(card, 'More'))).click();
  const entry = await until(() => [...card.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === label));
  entry.click();
};
// Types into a field the way React sees typing.
const typeInto = (input, text) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
  input.dispatchEvent(new Event('input', {bubbles: true}));
};
const shown = (card) => {
  const img = card.querySelector('img');
  return img !== null && img.complete && img.naturalWidth > 0;
};

await until(() => dash());
// The library is part of every build: a lib_list that fails is a failure of this test.
const probe = await call('lib_list', {});
if (probe.status !== 200) throw new Error('lib_list answered ' + probe.status + ': ' + probe.text);

// Two pictures opened the way the app opens a file become two cards with thumbnails.
const a = JSON.parse((await call('open_image', {path: '__PNG_A__'})).text);
const b = JSON.parse((await call('open_image', {path: '__PNG_B__'})).text);
await until(() => cards().length === 2 && cards().every(shown));
const details = cards().map((c) => c.querySelector('.dash-detail').textContent);
const root = dash().querySelector('.dash-root').getAttribute('title');
const width0 = window.innerWidth;
__tbReport({stage: 'cards', a: a.lib, b: b.lib, details, root, all: filterButton('All').textContent});
// The driver takes its screenshot, then resizes the window to say it is done.
await until(() => window.innerWidth !== width0, 90000);

// Rename the first picture.
await menuEntry(cardWith('5 × 3'), 'Rename');
const field = await until(() => document.querySelector('[role="dialog"] input'));
const focused = document.activeElement === field;
typeInto(field, 'Report: Q1/Q2');
button(document.querySelector('[role="dialog"]'), 'Save').click();
await until(() => cardWith('Report: Q1/Q2'));
__tbReport({stage: 'renamed', focused});

// Into the Bin, then back.
await menuEntry(cardWith('Report: Q1/Q2'), 'Move To Bin');
await until(() => toastSeen('Moved to the Bin (kept 30 days)') && cards().length === 1);
const binCount = filterButton('Bin').textContent;
__tbReport({stage: 'binned', binCount});
filterButton('Bin').click();
await until(() => cardWith('Report: Q1/Q2'));
await menuEntry(cardWith('Report: Q1/Q2'), 'Restore');
await until(() => toastSeen('Restored') && cards().length === 0);
filterButton('All').click();
await until(() => cards().length === 2);
__tbReport({stage: 'restored'});

// Both exported to a folder chosen in the native dialog.
button(dash(), 'Select').click();
await until(() => button(dash(), 'Select All')).then((x) => x.click());
await until(() => dash().textContent.includes('2 Selected'));
button(dash(), 'Export').click();
__tbReport({stage: 'export-dialog'});
await until(() => toastSeen('Exported 2 pictures'), 120000);
button(dash(), 'Done').click();
__tbReport({stage: 'exported'});

// Deleting for good asks with the program's own dialog; the driver declines, then accepts.
await menuEntry(await until(() => cardWith('7 × 4')), 'Move To Bin');
await until(() => toastSeen('Moved to the Bin (kept 30 days)') && cards().length === 1);
filterButton('Bin').click();
await until(() => cards().length === 1);
__tbReport({stage: 'purge-ask'});
await menuEntry(cards()[0], 'Delete For Good');  // returns once the dialog is answered
await sleep(500);
__tbReport({stage: 'purge-declined', cards: cards().length, toast: toastSeen('Deleted for good')});
await sleep(500);
__tbReport({stage: 'purge-ask'});
await menuEntry(cards()[0], 'Delete For Good');
await until(() => toastSeen('Deleted for good') && cards().length === 0);
return {stage: 'purged'};
