// Page-side half of the library's fault end-to-end test (faults_e2e.py), run by the shell in
// the main window. __STAGE__ picks the part: "full-disk", "before-crash" or "after-crash".
// The driver opens pictures through the Open dialog and clicks with XTest; this side reports
// where things are and what the page shows.
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => {
  for (let t = 0; t < ms; t += 100) {
    const v = await f();
    if (v) return v;
    await sleep(100);
  }
  return false;
};
const calls = [];
const realFetch = window.fetch.bind(window);
window.fetch = async (input, init) => {
  const url = typeof input === 'string' ? input : input.url;
  if (!url.startsWith('ipc://localhost/')) return realFetch(input, init);
  const entry = {name: decodeURIComponent(url.slice(16))};
  calls.push(entry);
  const res = await realFetch(input, init);
  entry.status = res.status;
  entry.text = await res.clone().text();
  return res;
};
const call = async (name, args) => {
  const r = await fetch('ipc://localhost/' + encodeURIComponent(name), {
    method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(args || {}),
  });
  return {status: r.status, text: await r.text()};
};
const centre = (el) => {
  const r = el.getBoundingClientRect();
  return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};
};
const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text || b.title === text);
const toasts = () => [...document.querySelectorAll('.toast-msg')].map((t) => t.textContent);
// Every notice shown, in order, however short it stood.
const told = [];
const toldSeen = new WeakSet();
setInterval(() => {
  for (const t of document.querySelectorAll('.toast-msg'))
    if (!toldSeen.has(t)) {
      toldSeen.add(t);
      told.push(t.textContent);
    }
}, 50);
// Where the picture lies in the window, as the editor fits it (see tests/editor/hook.js).
const placement = () => {
  const c = document.querySelector('[data-testid="stage-canvas"]').getBoundingClientRect();
  const [w, h] = document.querySelector('[data-testid="picture-line"]').textContent.match(/(\d+) × (\d+)/).slice(1).map(Number);
  const W = c.width, H = c.height;
  const z = Math.max(0.01, Math.min((W - 48) / w, (H - 48) / h, 1));
  return {left: c.left, top: c.top, ox: Math.max(24, (W - w * z) / 2), oy: h * z < H ? (H - h * z) / 2 : 24, z, w, h};
};
let strokes = 0;
window.addEventListener('pointerup', () => strokes++, true);
const saves = () => calls.filter((c) => c.name.startsWith('lib_save')).map((c) => ({name: c.name, status: c.status, text: c.text}));
const dash = () => document.querySelector('section[aria-label="Dashboard"]');
const listed = () => (dash() ? [...dash().querySelectorAll('.dash-card')].map((c) => c.textContent) : null);
const lists = () => calls.filter((c) => c.name === 'lib_list').length;
const openTile = async () => {
  await until(() => document.querySelector('[data-tile="open"]') && /Tamberlyn 0\.5\.0/.test(document.body.innerText), 90000);
  document.querySelector('[data-tile="open"]').scrollIntoView({block: 'center'});
  await sleep(300);
  await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
  return centre(document.querySelector('[data-tile="open"]'));
};
const editorShown = () => {
  const line = document.querySelector('[data-testid="picture-line"]');
  return line && / px/.test(line.textContent);
};
// A quiet Dashboard: no listing for `ms` while nothing changes.
const quiet = async (ms) => {
  const before = lists();
  await sleep(ms);
  return lists() - before;
};

const stage = '__STAGE__';
if (stage === 'full-disk') {
  __tbReport({stage: 'home', open: await openTile()});
  await until(editorShown, 90000);
  const kept = await until(() => told.some((t) => t.startsWith('Could not keep')), 90000);
  const opened = calls.find((c) => c.name === 'open_image');
  strokes = 0;
  __tbReport({stage: 'told', told: !!kept, toasts: [...told], at: placement(),
              lib: opened && opened.status === 200 ? JSON.parse(opened.text).lib : null});
  // The driver draws a mark; its autosave finds the item gone.
  await until(() => strokes >= 1 && calls.some((c) => c.name === 'lib_save_project' && c.status !== undefined), 30000);
  await sleep(500);
  __tbReport({stage: 'drawn', toasts: [...told], saves: saves()});
  // A second mark, and time for its autosave.
  await until(() => strokes >= 2, 30000);
  await sleep(3000);
  __tbReport({stage: 'drawn-again', strokes, toasts: [...told], saves: saves(), back: centre(button('Back to capture'))});
  await until(() => dash() && listed() !== null && !dash().textContent.includes('Loading'), 60000);
  const idle = await quiet(3000);
  return {stage: 'dashboard', cards: listed(), empty: dash().querySelector('.dash-empty')?.textContent ?? null, idle,
          toasts: [...told], saves: saves()};
}
if (stage === 'before-crash') {
  const open = await openTile();
  const small = await call('open_image', {path: '__SMALL_PNG__'});
  const lib = small.status === 200 ? JSON.parse(small.text).lib : null;
  const written = await until(async () => {
    const l = await call('lib_list', {});
    return l.status === 200 && JSON.parse(l.text).items.some((i) => i.id === lib && !i.writing);
  }, 60000);
  // The driver opens the large picture and ends the program with SIGKILL while it is stored.
  return {stage: 'ready', lib, written: !!written, open};
}
if (stage === 'after-crash') {
  await until(() => dash() && listed() !== null && !dash().textContent.includes('Loading'), 90000);
  await sleep(1000);
  const idle = await quiet(3000);
  const card = [...dash().querySelectorAll('.dash-card')].find((c) => c.textContent.includes('48 × 30'));
  if (card) card.scrollIntoView({block: 'center'});
  await sleep(300);
  __tbReport({stage: 'restarted', cards: listed(), saving: dash().querySelectorAll('.dash-saving').length, idle,
              card: card ? centre(card.querySelector('.dash-card-main')) : null});
  // The driver opens the item kept from its edited picture.
  await until(() => calls.some((c) => c.name === 'lib_open' && c.status !== undefined), 60000);
  const open = calls.find((c) => c.name === 'lib_open');
  const shown = open && open.status === 200 && await until(editorShown, 60000);
  return {stage: 'reopened', status: open ? open.status : null, reply: open && open.status === 200 ? JSON.parse(open.text) : open?.text,
          line: shown ? document.querySelector('[data-testid="picture-line"]').textContent : null};
}
return {stage: 'unknown', error: 'no stage ' + stage};
