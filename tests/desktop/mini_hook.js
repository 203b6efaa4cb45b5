// Runs in the small icon's page (a view window) once it has loaded: tells the driver the page
// listens to the pointer.
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
for (let t = 0; t < 60000 && !document.querySelector('.mini-icon'); t += 50) await sleep(50);
return {stage: 'view', label: window.__ZEPHRAN_LABEL, ready: !!document.querySelector('.mini-icon')};
