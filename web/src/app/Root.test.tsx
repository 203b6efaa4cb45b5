// @vitest-environment jsdom
import { act, StrictMode } from 'react';
import { createRoot, type Root as ReactRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, ok } from '../testing/fakeShell';

vi.hoisted(() => {
  (window as Window & { __ZEPHRAN_LABEL?: string }).__ZEPHRAN_LABEL = 'main';
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

import { Root } from './Root';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { SETTINGS_KEY } from '../lib/settings';

let root: ReactRoot;
let host: HTMLDivElement;

async function render(node: React.ReactNode) {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root.render(<StrictMode>{node}</StrictMode>));
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
}

function shell() {
  return fakeShell({
    platform_info: () => ok({ arch: 'x86_64', os: 'linux', screenCapture: true, version: '0.5.0' }),
    pictures_dir: () => ok(''),
    mini_get: () => ok({ shown: true, startSmall: false }),
    print_screen_taken: () => ok(false),
    'plugin:window|set_title': () => ok(null),
    'plugin:event|listen': () => ok(null),
    'plugin:event|unlisten': () => ok(null),
    'plugin:global-shortcut|unregister_all': () => ok(null),
    'plugin:global-shortcut|register': () => ok(null),
    overlay_done: () => ok(null),
  });
}

beforeEach(() => localStorage.clear());
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the main window with stored settings of the wrong type', () => {
  it.each([
    ['a null shortcut', { keys: { region: null } }],
    ['a number for a shortcut', { keys: { full: 3 } }],
    ['a null save format', { autoFormat: null }],
  ])('%s still shows the home page', async (_what, stored) => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(stored));
    shell();
    await render(<Root view="main" />);
    expect(host.querySelector('h1')?.textContent).toBe('Tamberlyn');
    expect(host.querySelector('.view-failed')).toBeNull();
  });
});

function Broken({ when }: { when: () => boolean }): React.ReactNode {
  if (when()) throw new Error('the view broke');
  return <p className="fine">fine</p>;
}

describe('a view that fails to render', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => undefined));

  it('says so instead of leaving the window blank, and Try Again renders it anew', async () => {
    let broken = true;
    const run = vi.fn();
    await render(
      <ErrorBoundary actions={[{ label: 'Reset Settings', run }]}>
        <Broken when={() => broken} />
      </ErrorBoundary>,
    );
    const alert = host.querySelector('.view-failed');
    expect(alert?.textContent).toContain('Tamberlyn could not show this view.');
    expect(alert?.textContent).toContain('the view broke');
    const buttons = [...host.querySelectorAll('button')];
    expect(buttons.map((b) => b.textContent)).toEqual(['Try Again', 'Reset Settings']);
    await act(async () => buttons[1].click());
    expect(run).toHaveBeenCalledTimes(1);
    broken = false;
    await act(async () => buttons[0].click());
    expect(host.querySelector('.fine')?.textContent).toBe('fine');
  });

  it('in the overlay, ends the capture so the hidden windows come back', async () => {
    const s = shell();
    const answer = (name: string, value: unknown) =>
      s.fetch.mockImplementationOnce(async (input: string) => {
        expect(input).toBe('ipc://localhost/' + name);
        return new Response(JSON.stringify(value), { headers: { 'content-type': 'application/json' } });
      });
    answer('overlay_info', { origin: { x: 0, y: 0, w: 1024, h: 768 }, kind: 'region', windows: [] });
    Object.defineProperty(HTMLImageElement.prototype, 'decode', {
      value: () => Promise.resolve(),
      configurable: true,
    });
    await render(<Root view="overlay" />);
    // Drawing what the pointer shows breaks, outside React's rendering.
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => {
      throw new Error('no drawing here');
    });
    await act(async () => {
      const at = { bubbles: true, clientX: 100, clientY: 100 };
      host.querySelector('.overlay-root')?.dispatchEvent(new MouseEvent('pointermove', at));
      for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 20));
    });
    getContext.mockRestore();
    expect(host.querySelector('.view-failed')?.textContent).toContain('no drawing here');
    expect(s.sent.filter((x) => x.name === 'overlay_done').map((x) => x.args)).toEqual([{ rect: null }]);
    delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
  });
});
