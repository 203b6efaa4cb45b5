// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, ok, type Answer } from '../../testing/fakeShell';

vi.hoisted(() => {
  (window as Window & { __ZEPHRAN_LABEL?: string }).__ZEPHRAN_LABEL = 'main';
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

import { Dashboard } from './Dashboard';
import { WRITING_POLL_MS, type Item } from './library';

let root: Root | null = null;
let host: HTMLDivElement;

const item = (id: string, writing: boolean): Item => ({
  id,
  name: '',
  source: 'region',
  created: 1,
  modified: 1,
  w: 4,
  h: 3,
  tags: [],
  edited: false,
  inProgress: false,
  deleted: null,
  ...(writing ? { writing: true } : {}),
});

async function mount() {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(<Dashboard toast={() => undefined} onOpen={() => undefined} />));
}

const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

afterEach(async () => {
  if (root) await act(async () => root!.unmount());
  root = null;
  host.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('Dashboard while a picture is being saved', () => {
  it('lists again only once the last listing has answered', async () => {
    vi.useFakeTimers();
    // A large library answers slowly: 4 s a listing, an item still being written.
    const slow = (): Answer =>
      new Promise((res) => setTimeout(() => res(ok({ root: '/r', items: [item('a', true)] })), 4000));
    const shell = fakeShell({ lib_list: slow, 'plugin:event|listen': () => ok(null) });
    await mount();
    await advance(4000 + 100);
    expect(host.textContent).toContain('Saving…');
    const before = shell.names().filter((n) => n === 'lib_list').length;
    await advance(10 * WRITING_POLL_MS);
    const during = shell.names().filter((n) => n === 'lib_list').length - before;
    // 15 s at 4 s a listing: at most four, never one stacked on another.
    expect(during).toBeLessThanOrEqual(4);
    expect(during).toBeGreaterThanOrEqual(2);
  });

  it('stops listing once no item is being written', async () => {
    vi.useFakeTimers();
    let writing = true;
    const shell = fakeShell({
      lib_list: () => ok({ root: '/r', items: [item('a', writing)] }),
      'plugin:event|listen': () => ok(null),
    });
    await mount();
    await advance(WRITING_POLL_MS + 10);
    writing = false;
    await advance(WRITING_POLL_MS + 10);
    const settled = shell.names().filter((n) => n === 'lib_list').length;
    await advance(20 * WRITING_POLL_MS);
    expect(shell.names().filter((n) => n === 'lib_list').length).toBe(settled);
    expect(host.textContent).not.toContain('Saving…');
  });
});
