// Helpers for browser tests that run the built page as if inside the shell: web/dist served
// from a loopback port, and a page-side stand-in for the shell's command channel that answers
// the library commands from a list kept in the page (window.__fake) and records every call.
import { CHROMIUM, dist, startServer } from './serve.mjs';

export { CHROMIUM, dist };

/** Serves web/dist on a free loopback port (see serve.mjs). */
export const serveDist = () => startServer();

/** Runs in the page before its scripts: the shell's window label and a command channel. */
export function installFakeBridge() {
  window.__ZEPHRAN_LABEL = 'main';
  const fake = {
    calls: [],
    items: [],
    root: '/home/u/Pictures/Tamberlyn/Library',
    confirm: true,
    prompt: null,
    folder: '/home/u/Exports',
    listAt: [],
  };
  window.__fake = fake;
  const realFetch = window.fetch.bind(window);
  const answer = (v, status = 200) => new Response(JSON.stringify(v), { status });
  window.fetch = async (input, init) => {
    const url = String(input);
    if (!url.startsWith('ipc://localhost/')) return realFetch(input, init);
    const name = decodeURIComponent(url.slice('ipc://localhost/'.length));
    const args = typeof init?.body === 'string' ? JSON.parse(init.body) : null;
    fake.calls.push({ name, args });
    switch (name) {
      case 'platform_info':
        return answer({ arch: 'x86_64', os: 'linux', screenCapture: true, version: '0.5.0' });
      case 'lib_list':
        fake.listAt.push(performance.now());
        return answer({ items: fake.items, root: fake.root });
      case 'lib_open': {
        const it = fake.items.find((x) => x.id === args.id);
        return answer({
          ready: { id: 7, w: it.w, h: it.h, source: it.source, lib: it.id },
          project: null,
          edited_base: false,
        });
      }
      case 'lib_update': {
        const it = fake.items.find((x) => x.id === args.id);
        return answer({ ...it, ...args });
      }
      case 'plugin:dialog|open':
        return answer(fake.folder);
      case 'lib_export':
        return answer(args.ids.map((id, i) => `${args.folder}/${id}${i ? ` (${i + 1})` : ''}.png`));
      default:
        return answer(null);
    }
  };
  window.confirm = (q) => {
    fake.calls.push({ name: 'confirm', args: q });
    return fake.confirm;
  };
  window.prompt = (q) => {
    fake.calls.push({ name: 'prompt', args: q });
    return fake.prompt;
  };
}

const DAY = 86_400_000;

/** `n` items, newest first, one a day before 2026-03-05 12:00 UTC. */
export function makeItems(n, over = () => ({})) {
  const start = Date.UTC(2026, 2, 5, 12);
  return Array.from({ length: n }, (_, i) => ({
    id: `${start - i * DAY}-${i % 1000}`,
    name: '',
    source: ['region', 'scroll', 'camera', 'file', 'window'][i % 5],
    created: start - i * DAY,
    modified: start - i * DAY,
    w: 1280,
    h: 720,
    tags: [],
    edited: false,
    inProgress: false,
    deleted: null,
    ...over(i),
  }));
}
