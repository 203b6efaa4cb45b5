// @vitest-environment jsdom
import { act, StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fail, fakeShell, ok, type Answer } from '../testing/fakeShell';

// The page believes it runs in the shell's main window.
vi.hoisted(() => {
  (window as Window & { __ZEPHRAN_LABEL?: string }).__ZEPHRAN_LABEL = 'main';
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

import { MainView } from './MainView';
import { SETTINGS_KEY } from '../lib/settings';

let root: Root;
let host: HTMLDivElement;

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });

function startShell(extra: Record<string, (s: never) => Answer> = {}) {
  return fakeShell({
    platform_info: () => ok({ arch: 'x86_64', os: 'linux', screenCapture: true, version: '0.5.0' }),
    pictures_dir: () => ok('/home/u/Pictures/Tamberlyn'),
    mini_get: () => ok({ shown: true, startSmall: false }),
    print_screen_taken: () => ok(false),
    'plugin:window|set_title': () => ok(null),
    'plugin:event|listen': () => ok(null),
    'plugin:event|unlisten': () => ok(null),
    drop_result: () => ok(null),
    begin_capture: () => ok(null),
    ...extra,
  });
}

async function mount() {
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
}

async function deliver(name: string, payload: unknown) {
  await act(async () => window.__zephranDeliver!(name, payload));
  await flush();
}

beforeEach(() => localStorage.clear());
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
});

describe('MainView in the shell', () => {
  it('starts up: title, platform, default folder and the event subscriptions', async () => {
    const shell = startShell();
    await mount();
    expect(document.title).toBe('Tamberlyn');
    expect(shell.sent.find((s) => s.name === 'plugin:window|set_title')?.args).toEqual({ title: 'Tamberlyn' });
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!).folder).toBe('/home/u/Pictures/Tamberlyn');
    // Strict mode subscribes, drops and subscribes again: the last word for each event is listen.
    const last = new Map<string, string>();
    // The shortcut client subscribes on its own once loaded (tested below).
    for (const s of shell.sent) {
      const event = (s.args as { event?: string })?.event;
      if (s.name.startsWith('plugin:event|') && event !== 'global-shortcut') last.set(event!, s.name);
    }
    expect(Object.fromEntries(last)).toEqual({
      'mini-changed': 'plugin:event|listen',
      'capture-ready': 'plugin:event|listen',
      'capture-error': 'plugin:event|listen',
      'capture-note': 'plugin:event|listen',
      'library-error': 'plugin:event|listen',
      'menu-capture': 'plugin:event|listen',
      'picture-dropped': 'plugin:event|listen',
      // The home page's Dashboard reloads on library changes.
      'library-changed': 'plugin:event|listen',
    });
    expect(host.querySelector('h1')?.textContent).toBe('Tamberlyn');
  });

  it('keeps the six most recent results and releases older ones with drop_result', async () => {
    const shell = startShell();
    await mount();
    for (let id = 1; id <= 7; id++) await deliver('capture-ready', { id, w: 4, h: 3, source: 'region' });
    expect(host.querySelector('[data-view="editor"]')?.getAttribute('data-picture')).toBe('zcap://localhost/result/7');
    await deliver('capture-ready', { id: 4, w: 4, h: 3, source: 'region' });
    const dropped = shell.sent.filter((s) => s.name === 'drop_result').map((s) => s.args);
    expect(dropped).toEqual([{ id: 1 }]);
  });

  it('a page change drops the tooltip left from the page before, once per change', async () => {
    const shell = startShell({ hide_tooltip: () => ok(null) });
    await mount();
    expect(shell.names()).not.toContain('hide_tooltip');
    await deliver('capture-ready', { id: 1, w: 4, h: 3, source: 'region' });
    await deliver('capture-ready', { id: 2, w: 4, h: 3, source: 'region' });
    expect(shell.names().filter((n) => n === 'hide_tooltip')).toHaveLength(1);
  });

  it('Ctrl+A selects within a text field only, never the interface', async () => {
    startShell();
    await mount();
    const press = (target: Element) => {
      const e = new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true, cancelable: true });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(press(host.querySelector('[data-view="home"]')!)).toBe(true);
    const field = document.createElement('input');
    host.appendChild(field);
    expect(press(field)).toBe(false);
  });

  it('shows capture errors and notes as toasts', async () => {
    startShell();
    await mount();
    await deliver('capture-error', 'no screen');
    await deliver('capture-note', 'Nothing scrolled');
    const texts = [...host.querySelectorAll('.toast')].map((t) => t.textContent);
    expect(texts).toEqual(['Capture failed: no screen', 'Nothing scrolled']);
  });

  it('tells the user when a picture could not be kept in the library, on any page', async () => {
    startShell();
    await mount();
    await deliver('capture-ready', { id: 3, w: 4, h: 3, source: 'region', lib: '1-0' });
    expect(host.querySelector('[data-view="editor"]')).not.toBeNull();
    await deliver('library-error', 'Could not keep the picture in the library: the disk is full.');
    const texts = [...host.querySelectorAll('.toast')].map((t) => t.textContent);
    expect(texts).toEqual(['Could not keep the picture in the library: the disk is full.']);
  });

  it('starts the capture the tray asks for with the stored scroll settings', async () => {
    const shell = startShell({ begin_capture: () => fail('capture already running') });
    await mount();
    await deliver('menu-capture', 'grids');
    const sent = shell.sent.find((s) => s.name === 'begin_capture');
    expect(sent?.args).toEqual({
      kind: 'grids',
      delayMs: 0,
      scroll: {
        auto: true,
        up: true,
        down: true,
        left: true,
        right: true,
        settleMs: 450,
        stepFraction: 0.6,
        maxSide: 30000,
        gridsOutput: 'below',
      },
    });
    expect(host.querySelector('.toast')?.textContent).toBe('capture already running');
  });

  it('registers the shortcuts, starts a capture on a press and notes a refused one', async () => {
    const shell = startShell({
      'plugin:global-shortcut|unregister_all': () => ok(null),
      'plugin:global-shortcut|register': (s: { args: { shortcuts: string[] } }) =>
        s.args.shortcuts[0] === 'PrintScreen' ? fail('shortcut PrintScreen is held by another program') : ok(null),
    });
    await mount();
    const registered = shell.sent.filter((s) => s.name === 'plugin:global-shortcut|register').map((s) => s.args);
    expect(registered.slice(-4)).toEqual([
      { shortcuts: ['PrintScreen'] },
      { shortcuts: ['CommandOrControl+Shift+2'] },
      { shortcuts: ['CommandOrControl+Shift+3'] },
      { shortcuts: ['CommandOrControl+Shift+4'] },
    ]);
    expect(host.querySelector('.main-view')?.getAttribute('data-shortcut-note')).toBe(
      "Couldn't use PrintScreen — another app may own it, or it isn't a valid key combination.",
    );
    // The home page says so where it shows the key; the keys that work carry no such line.
    const region = host.querySelector('[data-tile="region"]')!;
    expect(region.querySelector('.tile-text')?.textContent).toBe('Drag a box or click a window · PrintScreen');
    expect(region.querySelector('.tile-warn')?.textContent).toBe(
      'PrintScreen is taken by another program, so it does nothing here.',
    );
    expect(host.querySelector('[data-tile="full"] .tile-warn')).toBeNull();
    expect(host.querySelectorAll('.key-hint-warn')).toHaveLength(0);
    await deliver('global-shortcut', { shortcut: 'CommandOrControl+Shift+2', state: 'Released' });
    expect(shell.sent.some((s) => s.name === 'begin_capture')).toBe(false);
    await deliver('global-shortcut', { shortcut: 'CommandOrControl+Shift+2', state: 'Pressed' });
    expect(shell.sent.filter((s) => s.name === 'begin_capture').map((s) => (s.args as { kind: string }).kind)).toEqual([
      'scroll',
    ]);
  });

  it('opens a chosen picture file behind the busy overlay, and clears it after a failure too', async () => {
    let answer!: (a: { status?: number; body?: string }) => void;
    const shell = startShell({ open_bytes: () => new Promise((r) => (answer = r)) });
    await mount();
    const input = host.querySelector<HTMLInputElement>('input[data-input="picture"]')!;
    const file = new File([new Uint8Array([137, 80, 78, 71])], 'a.png', { type: 'image/png' });
    const choose = async () => {
      Object.defineProperty(input, 'files', { value: [file], configurable: true });
      await act(async () => input.dispatchEvent(new Event('change', { bubbles: true })));
      await flush();
    };

    await choose();
    expect(host.querySelector('.busy')?.textContent).toBe('Opening…');
    const body = shell.sent.find((s) => s.name === 'open_bytes')!;
    expect(body.headers['content-type']).toBe('application/octet-stream');
    expect(body.body).toBeInstanceOf(ArrayBuffer);
    await act(async () => answer({ body: JSON.stringify({ id: 2, w: 1, h: 1, source: 'file' }) }));
    await flush();
    expect(host.querySelector('.busy')).toBeNull();
    expect(host.querySelector('[data-view="editor"]')?.getAttribute('data-picture')).toBe('zcap://localhost/result/2');

    await act(async () => host.querySelector<HTMLButtonElement>('[data-view="editor"] button')!.click());
    await choose();
    await act(async () => answer({ status: 400, body: 'could not read the picture: bad PNG' }));
    await flush();
    expect(host.querySelector('.busy')).toBeNull();
    expect(host.querySelector('.toast')?.textContent).toBe('could not read the picture: bad PNG');
  });

  describe('a drop the shell took from the home page', () => {
    const file = (path: string, type = '') => ({ path, name: path.split('/').pop()!, type });
    const toasts = () => [...host.querySelectorAll('.toast')].map((t) => t.textContent);
    const editorPicture = () => host.querySelector('[data-view="editor"]')?.getAttribute('data-picture');

    it('opens the first picture file by its path, by its type or its ending', async () => {
      const shell = startShell({ open_image: () => ok({ id: 3, w: 7, h: 5, source: 'file' }) });
      await mount();
      await deliver('picture-dropped', {
        files: [file('/t/notes.txt', 'text/plain'), file('/t/Shot.PGM'), file('/t/b.png', 'image/png')],
        drop: null,
      });
      expect(shell.sent.filter((s) => s.name === 'open_image').map((s) => s.args)).toEqual([{ path: '/t/Shot.PGM' }]);
      expect(editorPicture()).toBe('zcap://localhost/result/3');
      expect(shell.names()).not.toContain('copy_image');
    });

    it('opens picture data or a web address that the shell kept, and shows why one failed', async () => {
      let n = 0;
      const shell = startShell({
        open_drop: () =>
          ++n === 1
            ? ok({ id: 4, w: 9, h: 4, source: 'file' })
            : fail('could not fetch the picture http://x.org/a.png: the server answered 404 Not Found'),
      });
      await mount();
      await deliver('picture-dropped', { files: [], drop: { id: 8, type: 'image/png', url: null } });
      expect(editorPicture()).toBe('zcap://localhost/result/4');
      await act(async () => host.querySelector<HTMLButtonElement>('[data-view="editor"] button')!.click());
      await flush();
      await deliver('picture-dropped', { files: [], drop: { id: 9, type: null, url: 'http://x.org/a.png' } });
      expect(shell.sent.filter((s) => s.name === 'open_drop').map((s) => s.args)).toEqual([{ id: 8 }, { id: 9 }]);
      expect(host.querySelector('.busy')).toBeNull();
      expect(toasts()).toEqual(['could not fetch the picture http://x.org/a.png: the server answered 404 Not Found']);
    });

    it('says a drop holds no picture: text, or files that are none', async () => {
      const shell = startShell();
      await mount();
      await deliver('picture-dropped', { files: [], drop: null });
      await deliver('picture-dropped', { files: [file('/t/notes.txt', 'text/plain')], drop: null });
      expect(toasts()).toEqual([
        "That isn't a picture Tamberlyn can open.",
        "That isn't a picture Tamberlyn can open.",
      ]);
      expect(shell.names().filter((x) => x.startsWith('open_'))).toEqual([]);
    });

    it('leaves a drop alone while the editor is open', async () => {
      const shell = startShell();
      await mount();
      await deliver('capture-ready', { id: 1, w: 4, h: 3, source: 'region' });
      await deliver('picture-dropped', { files: [file('/t/a.png', 'image/png')], drop: null });
      expect(shell.names()).not.toContain('open_image');
      expect(toasts()).toEqual([]);
    });
  });
});
