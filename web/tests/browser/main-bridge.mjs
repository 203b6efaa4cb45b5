// A stand-in for the shell's bridge inside Chromium for the home page's tests: the page believes
// it is the main window, and its ipc:// and zcap:// requests are answered by a table in the page.
// Every command call is recorded in window.__calls as {name, args, headers, size}.
export function fakeBridgeScript(options = {}) {
  const config = JSON.stringify({
    platform: { arch: 'x86_64', os: 'linux', screenCapture: true, version: '0.5.0' },
    mini: { shown: false, startSmall: false },
    ...options,
  });
  return `(() => {
    const config = ${config};
    window.__ZEPHRAN_LABEL = 'main';
    window.__calls = [];
    let nextId = 1;
    const json = (v) => new Response(JSON.stringify(v), { status: 200, headers: { 'content-type': 'application/json' } });
    const fail = (text) => new Response(text, { status: 400, headers: { 'content-type': 'text/plain' } });
    const isPicture = (bytes) => bytes.length >= 8 && bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47;
    const handlers = {
      platform_info: () => json(config.platform),
      pictures_dir: () => json('/home/user/Pictures/Tamberlyn'),
      mini_get: () => json(config.mini),
      mini_set: (a) => { Object.assign(config.mini, a); return json(config.mini); },
      print_screen_taken: () => json(false),
      begin_capture: () => json(null),
      drop_result: () => json(null),
      'plugin:window|set_title': () => json(null),
      'plugin:event|listen': () => json(null),
      'plugin:event|unlisten': () => json(null),
      'plugin:app|version': () => json('0.5.0'),
      'plugin:global-shortcut|unregister_all': () => json(null),
      'plugin:global-shortcut|register': () => json(null),
      lib_list: () => json({ items: [], root: '/home/user/Pictures/Tamberlyn/Library' }),
      open_bytes: (a, bytes) => isPicture(bytes)
        ? json({ id: nextId++, w: 256, h: 256, source: 'file' })
        : fail('could not open the picture: the file is not a picture this program reads'),
    };
    const realFetch = window.fetch.bind(window);
    window.fetch = async (input, init = {}) => {
      const url = typeof input === 'string' ? input : input.url;
      if (url.startsWith('zcap://')) return new Response(new Uint8Array([0x89, 0x50, 0x4e, 0x47]), { status: 200, headers: { 'content-type': 'image/png' } });
      if (!url.startsWith('ipc://localhost/')) return realFetch(input, init);
      const name = decodeURIComponent(url.slice('ipc://localhost/'.length));
      const headers = { ...(init.headers || {}) };
      let args, bytes = new Uint8Array();
      if (typeof init.body === 'string') { try { args = JSON.parse(init.body); } catch {} }
      else if (init.body) bytes = new Uint8Array(init.body instanceof ArrayBuffer ? init.body : init.body.buffer);
      window.__calls.push({ name, args, headers, size: bytes.length });
      const h = handlers[name];
      return h ? h(args, bytes) : fail('Command ' + name + ' not found');
    };
  })();`;
}
