// Runs in every view window once its page has loaded. The overlay takes long over each pointer
// move of a drag, as on a busy machine: the web view holds the release back until the move is
// done, while Return, handed on by another path, reaches the page first.
if (String(window.__ZEPHRAN_LABEL).startsWith('overlay-')) {
  window.addEventListener('pointermove', (e) => {
    if (!(e.buttons & 1)) return;
    const end = performance.now() + 800;
    while (performance.now() < end);
  }, true);
}
return {stage: 'view'};
