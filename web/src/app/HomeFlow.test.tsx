// @vitest-environment jsdom
// The home page and its settings panel inside the main view, with the shell faked.
import { forgetChoices } from '../lib/dialog';
import { act, StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fail, fakeShell, ok, type Answer } from '../testing/fakeShell';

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
    pictures_dir: () => ok('/home/u/Pictures'),
    mini_get: () => ok({ shown: false, startSmall: false }),
    print_screen_taken: () => ok(true),
    'plugin:window|set_title': () => ok(null),
    'plugin:event|listen': () => ok(null),
    'plugin:event|unlisten': () => ok(null),
    begin_capture: () => ok(null),
    'plugin:global-shortcut|unregister_all': () => ok(null),
    'plugin:global-shortcut|register': () => ok(null),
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

const button = (text: string | RegExp) => {
  const b = [...host.querySelectorAll('button')].find((x) =>
    typeof text === 'string' ? x.textContent?.trim() === text : text.test(x.textContent ?? ''),
  );
  if (!b) throw new Error(`no button ${text}`);
  return b;
};
const click = async (el: HTMLElement) => {
  await act(async () => el.click());
  await flush();
};
const stored = () => JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? '{}');
const captures = (shell: ReturnType<typeof startShell>) =>
  shell.sent.filter((s) => s.name === 'begin_capture').map((s) => s.args);

beforeEach(() => localStorage.clear());
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
});

describe('the home page', () => {
  it('a delay of 5 s starts the region capture with 5000 ms; Off with 0', async () => {
    const shell = startShell();
    await mount();
    await click(button('5 s'));
    expect(button('5 s').getAttribute('aria-pressed')).toBe('true');
    await click(host.querySelector<HTMLElement>('[data-tile="region"]')!);
    await click(button('Off'));
    await click(host.querySelector<HTMLElement>('[data-tile="full"]')!);
    expect(captures(shell)).toEqual([
      { kind: 'region', delayMs: 5000, scroll: null },
      { kind: 'full', delayMs: 0, scroll: null },
    ]);
  });

  it('shows each shortcut on its tile and under its start button; an empty one ends in "· "', async () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ keys: { region: '' } }));
    startShell();
    await mount();
    expect(host.querySelector('[data-tile="region"] .tile-text')?.textContent).toBe('Drag a box or click a window · ');
    expect(host.querySelector('[data-tile="full"] .tile-text')?.textContent).toBe(
      'The screen under the pointer · Ctrl+Shift+3',
    );
    expect([...host.querySelectorAll('.key-hint')].map((k) => k.textContent)).toEqual(['Ctrl+Shift+2', 'Ctrl+Shift+4']);
  });

  it('auto mode with no direction disables the start button, but the tray still starts it', async () => {
    const shell = startShell();
    await mount();
    const toggles = () => [...host.querySelectorAll<HTMLButtonElement>('.dir')];
    expect(toggles().every((t) => t.disabled)).toBe(true);
    await click(button('Tamberlyn scrolls (auto)'));
    expect(toggles().map((t) => t.getAttribute('aria-pressed'))).toEqual(['false', 'false', 'false', 'true']);
    await click(button('Down'));
    expect(button(/Start Scrolling Capture/).disabled).toBe(true);
    await act(async () => window.__zephranDeliver!('menu-capture', 'scroll'));
    await flush();
    expect(captures(shell)[0]).toMatchObject({
      kind: 'scroll',
      scroll: { auto: true, up: false, down: false, left: false, right: false },
    });
    await click(button('Whole page height'));
    await click(button(/Start Scrolling Capture/));
    expect(captures(shell)[1]).toMatchObject({
      kind: 'scroll',
      scroll: { auto: true, up: true, down: true, left: false, right: false },
    });
    // Manual mode keeps the values, only dimmed.
    await click(button('I scroll (manual)'));
    expect(host.querySelector('.directions')?.classList.contains('dim')).toBe(true);
    expect(stored().scroll).toMatchObject({ auto: false, up: true, down: true });
  });

  it('grids always go every way, with the stored result form', async () => {
    const shell = startShell();
    await mount();
    await click(button('One PDF'));
    await click(button(/Start Scrolling Grids/));
    expect(captures(shell)).toEqual([
      {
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
          gridsOutput: 'pdf',
        },
      },
    ]);
  });

  it('Stitch Photos sends the chosen pictures in name order and names the ones left out', async () => {
    const shell = startShell({
      cam_begin: () => ok(null),
      cam_frame: (s: { body?: unknown }) =>
        ok({
          push: new TextDecoder().decode(s.body as ArrayBuffer) === 'page 10' ? 'lost' : 'kept',
          x: 0,
          y: 0,
          dx: 0,
          dy: 0,
          frames: 1,
          w: 4,
          h: 4,
        }),
      cam_finish: () => ok({ id: 9, w: 4, h: 12, source: 'camera' }),
      cam_cancel: () => ok(null),
    });
    await mount();
    const input = host.querySelector<HTMLInputElement>('[data-input="photos"]')!;
    const clicked = vi.spyOn(input, 'click').mockImplementation(() => undefined);
    await click(host.querySelector<HTMLElement>('[data-tile="photos"]')!);
    expect(clicked).toHaveBeenCalledTimes(1);
    const file = (name: string) => {
      const f = new File([name], name + '.png', { type: 'image/png' });
      // jsdom's File has no arrayBuffer(); the flow reads the bytes through it.
      Object.defineProperty(f, 'arrayBuffer', { value: () => Promise.resolve(new TextEncoder().encode(name).buffer) });
      return f;
    };
    Object.defineProperty(input, 'files', {
      value: [file('page 10'), file('page 2'), file('page 1'), new File(['x'], 'notes.txt')],
      configurable: true,
    });
    await act(async () => void input.dispatchEvent(new Event('change', { bubbles: true })));
    await flush();
    const frames = shell.sent
      .filter((s) => s.name === 'cam_frame')
      .map((s) => new TextDecoder().decode(s.body as ArrayBuffer));
    expect(frames).toEqual(['page 1', 'page 2', 'page 10']);
    expect(shell.sent.find((s) => s.name === 'cam_begin')?.args).toEqual({ mode: 'photos' });
    expect(host.querySelector('.main-view')?.getAttribute('data-page')).toBe('editor');
    expect([...host.querySelectorAll('.toast-msg')].map((t) => t.textContent)).toEqual([
      'Left out (no overlap found): page 10.png',
    ]);
  });

  it('without screen capture the screen sections stay away and a note says what is left', async () => {
    startShell({ platform_info: () => ok({ os: 'linux', screenCapture: false, version: '0.5.0' }) });
    await mount();
    expect(host.querySelector('[data-tile="region"]')).toBeNull();
    expect(host.textContent).toContain('Open a picture or a screenshot to mark it up');
    expect(host.textContent).not.toContain('Shortcuts (work from any app)');
  });
});

describe('the settings panel', () => {
  const setValue = async (el: HTMLInputElement | HTMLSelectElement, value: string) => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    await act(async () => {
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await flush();
  };

  it('the step slider at 45 stores 0.45 and reads 45 %', async () => {
    startShell();
    await mount();
    const sliders = host.querySelectorAll<HTMLInputElement>('input[type="range"]');
    await setValue(sliders[1], '45');
    expect(stored().scroll.stepFraction).toBe(0.45);
    expect(host.textContent).toContain('Auto-scroll step: 45 % of the view');
    await setValue(sliders[0], '900');
    expect(stored().scroll.settleMs).toBe(900);
    await setValue(host.querySelector<HTMLSelectElement>('.fine select')!, '10000');
    expect(stored().scroll.maxSide).toBe(10000);
  });

  it('the small-icon box follows the back end: a failed mini_set leaves it unticked', async () => {
    let works = false;
    startShell({ mini_set: () => (works ? ok({ shown: true, startSmall: false }) : fail('cannot write')) });
    await mount();
    const box = () =>
      [...host.querySelectorAll('label.check')]
        .find((l) => l.textContent?.includes('Show the small'))!
        .querySelector('input')!;
    await click(box());
    expect(box().checked).toBe(false);
    works = true;
    await click(box());
    expect(box().checked).toBe(true);
    await act(async () => window.__zephranDeliver!('mini-changed', false));
    await flush();
    expect(box().checked).toBe(false);
  });

  it('warns about Print Screen only while a shortcut is PrintScreen', async () => {
    startShell();
    await mount();
    expect(host.textContent).toContain('"Use the Print screen key to open screen capture"');
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ keys: { region: 'CommandOrControl+Shift+1' }, keysV: 2 }));
    await act(async () => root.unmount());
    await mount();
    expect(host.textContent).not.toContain('Use the Print screen key');
  });

  it('copy, automatic save, format and folder are stored as they change', async () => {
    startShell({ 'plugin:dialog|open': () => ok('/home/u/Shots') });
    await mount();
    const checks = [...host.querySelectorAll<HTMLInputElement>('.settings input[type="checkbox"]')];
    await click(checks[0]);
    await click(checks[1]);
    await setValue(host.querySelector<HTMLSelectElement>('select[aria-label="Format of automatic saves"]')!, 'webp');
    expect(stored()).toMatchObject({ copyAfter: true, autoSave: true, autoFormat: 'webp', folder: '/home/u/Pictures' });
    await click(button('Browse'));
    expect(stored().folder).toBe('/home/u/Shots');
  });
});

describe('opening a picture from the tile', () => {
  it('offers the readable endings, opens the chosen file without the after-capture steps', async () => {
    forgetChoices();
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ copyAfter: true }));
    const shell = startShell({
      'plugin:dialog|open': () => ok('/p/a.qoi'),
      open_image: () => ok({ id: 9, w: 2, h: 2, source: 'file' }),
    });
    await mount();
    await click(host.querySelector<HTMLElement>('[data-tile="open"]')!);
    const dialog = shell.sent.find((s) => s.name === 'plugin:dialog|open')!.args as {
      options: { filters: { extensions: string[] }[]; defaultPath?: string };
    };
    // It opens in the save folder (the pictures folder here), not the program's working folder.
    expect(dialog.options.defaultPath).toBe('/home/u/Pictures');
    expect(dialog.options.filters).toEqual([
      {
        name: 'Pictures',
        extensions: ['png', 'jpg', 'jpeg', 'gif', 'bmp', 'tif', 'tiff', 'webp', 'ico', 'ppm', 'pgm', 'qoi'],
      },
    ]);
    expect(shell.sent.find((s) => s.name === 'open_image')?.args).toEqual({ path: '/p/a.qoi' });
    expect(host.querySelector('[data-view="editor"]')?.getAttribute('data-picture')).toBe('zcap://localhost/result/9');
    expect(shell.names()).not.toContain('copy_image');
  });

  it('a cancelled dialog does nothing', async () => {
    const shell = startShell({ 'plugin:dialog|open': () => ok(null) });
    await mount();
    await click(host.querySelector<HTMLElement>('[data-tile="open"]')!);
    // The picture opened before came from /p: this one starts there.
    expect(
      (shell.sent.find((s) => s.name === 'plugin:dialog|open')!.args as { options: { defaultPath?: string } }).options
        .defaultPath,
    ).toBe('/p');
    expect(shell.names()).not.toContain('open_image');
    expect(host.querySelector('.toast')).toBeNull();
    expect(host.querySelector('[data-view="home"]')).not.toBeNull();
  });
});
