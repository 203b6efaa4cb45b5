// @vitest-environment jsdom
// The editor closed and opened again with "Back To The Picture": it must show what it left,
// marks and turned picture included, and its saves must go on from what the library holds.
import { act, StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, ok } from '../testing/fakeShell';
import { stubPictures } from '../testing/pictures';

vi.hoisted(() => {
  (window as Window & { __ZEPHRAN_LABEL?: string }).__ZEPHRAN_LABEL = 'main';
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

import { MainView } from './MainView';
import { MARKS_CLIPBOARD_KEY } from '../features/editor/tools/clipboard';

let root: Root;
let host: HTMLDivElement;

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  });

interface Saved {
  name: string;
  base?: string;
  w?: number;
  h?: number;
  shapes?: number;
}

function startShell() {
  const saves: Saved[] = [];
  const meta = (s: { headers: Record<string, string> }) =>
    JSON.parse(decodeURIComponent(s.headers['x-zephran'])) as { project: string; base?: string };
  const shell = fakeShell({
    platform_info: () => ok({ arch: 'x86_64', os: 'linux', screenCapture: true, version: '0.5.0' }),
    pictures_dir: () => ok(''),
    mini_get: () => ok({ shown: true, startSmall: false }),
    print_screen_taken: () => ok(false),
    'plugin:window|set_title': () => ok(null),
    'plugin:event|listen': () => ok(null),
    'plugin:event|unlisten': () => ok(null),
    'plugin:global-shortcut|unregister_all': () => ok(null),
    'plugin:global-shortcut|register': () => ok(null),
    lib_list: () => ok([]),
    lib_inbox: () => ok({ count: 0 }),
    lib_save_project: (s) => {
      const m = meta(s);
      const p = JSON.parse(m.project);
      saves.push({ name: 'project', base: m.base, w: p.w, h: p.h, shapes: p.shapes.length });
      return ok(null);
    },
    lib_save_edited: () => {
      saves.push({ name: 'edited' });
      return ok({});
    },
  });
  return { shell, saves };
}

const button = (title: string) =>
  [...host.querySelectorAll('button')].find((b) => b.title === title || b.textContent?.trim() === title);

async function click(title: string) {
  const b = button(title);
  expect(b, title).toBeTruthy();
  await act(async () => b!.click());
  await flush();
}

async function pasteMark() {
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'v', code: 'KeyV', ctrlKey: true, bubbles: true }));
  });
  await flush();
}

const pictureLine = () => host.querySelector('[data-testid="picture-line"]')?.textContent ?? '';

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(
    MARKS_CLIPBOARD_KEY,
    JSON.stringify({
      w: 400,
      h: 300,
      shapes: [{ id: 1, kind: 'rect', x1: 10, y1: 10, x2: 60, y2: 40, color: '#ef4444' }],
    }),
  );
  stubPictures(400, 300);
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('Back To The Picture', () => {
  it('shows the marks and the turned picture it left, and saves on from there', async () => {
    const { saves } = startShell();
    host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () =>
      root.render(
        <StrictMode>
          <MainView />
        </StrictMode>,
      ),
    );
    await flush();
    await act(async () =>
      window.__zephranDeliver!('capture-ready', { id: 1, w: 400, h: 300, source: 'region', lib: 'item-1' }),
    );
    await flush();
    expect(pictureLine()).toContain('400 × 300 px');

    await pasteMark();
    await click('Back to capture');
    await click('Back To The Picture');
    expect(pictureLine()).toContain('400 × 300 px');
    expect(button('Undo (Ctrl+Z)')?.disabled).toBe(false); // the history came back too
    await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(button('Copy every mark on this picture, to paste on other pictures')).toBeTruthy();

    await click('Picture');
    await click('Rotate right');
    await click('Back to capture');
    await click('Back To The Picture');
    expect(pictureLine()).toContain('300 × 400 px');

    await pasteMark();
    await click('Back to capture');
    // Each close saves what it leaves (an autosave may come between, on a slow machine): the
    // turned picture once, as the new base, and kept from then on.
    const finals = saves.filter((_s, i) => saves[i + 1]?.name === 'edited');
    expect(finals).toEqual([
      { name: 'project', base: 'keep', w: 400, h: 300, shapes: 1 },
      { name: 'project', base: 'new', w: 300, h: 400, shapes: 1 },
      { name: 'project', base: 'keep', w: 300, h: 400, shapes: 2 },
    ]);
    const afterTurn = saves.slice(saves.indexOf(finals[1]) + 1).filter((x) => x.name === 'project');
    expect(afterTurn.every((x) => x.base === 'keep' && x.w === 300 && x.h === 400)).toBe(true);
  }, 20000);
});
