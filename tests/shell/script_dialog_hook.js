// Page-side half of script_dialog_e2e.py, run by the shell in the main window. It opens a
// picture in the editor and tells where the Picture menu and its Resize… entry are; the
// driver clicks them and answers the program's own dialog. __PNG__ is replaced by the driver.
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
const centre = (el) => {
  const r = el.getBoundingClientRect();
  return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};
};
const painted = () => new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
const line = () => (document.querySelector('[data-testid="picture-line"]') || {}).textContent || '';
const pictureButton = () => [...document.querySelectorAll('.ed-menu-wrap > button')].find((b) => /Picture/.test(b.textContent));
const resizeEntry = () => [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent.includes('Resize…'));

// What the page asked and got: the real prompt still answers.
const asked = [];
const realPrompt = window.prompt.bind(window);
window.prompt = (message, text) => {
  const answer = realPrompt(message, text);
  asked.push({message, text, answer});
  return answer;
};

await until(() => document.querySelector('.dash-root'), 90000);
const opened = await call('open_image', {path: '__PNG__'});
if (opened.status !== 200) throw new Error('open_image answered ' + opened.status + ': ' + opened.text);
(await until(() => document.querySelector('.dash-card-main'))).click();
await until(() => / px/.test(line()));
await painted();

for (let round = 0; round < 2; round++) {
  __tbReport({stage: 'editor', size: line(), picture: centre(pictureButton())});
  const entry = await until(resizeEntry);
  await painted();
  __tbReport({stage: 'menu', resize: centre(entry)});
  await until(() => asked.length > round, 120000);
  const a = asked[round];
  // An accepted width is drawn at once; a declined one leaves the picture alone.
  if (a.answer !== null) await until(() => !line().startsWith('400 × 300'));
  await painted();
  __tbReport({stage: 'answered', ...a, size: line()});
}
return {stage: 'done'};
