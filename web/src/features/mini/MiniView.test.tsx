// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, ok } from '../../testing/fakeShell';

vi.hoisted(() => {
  (window as Window & { __ZEPHRAN_LABEL?: string }).__ZEPHRAN_LABEL = 'mini';
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

import { MiniView } from './MiniView';

describe('MiniView', () => {
  let root: Root;
  afterEach(async () => {
    await act(async () => root.unmount());
    vi.unstubAllGlobals();
  });

  const mount = async () => {
    const shell = fakeShell({ 'plugin:window|start_dragging': () => ok(null), mini_expand: () => ok(null) });
    const host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => root.render(<MiniView />));
    const button = host.querySelector('.mini-icon')!;
    const at = (type: string, target: EventTarget, x: number, y: number) =>
      target.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, screenX: x, screenY: y }));
    const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
    return { shell, button, at, settle };
  };

  // A quick flick leaves the button before its first move is reported: the page sees the moves
  // and the release over nothing of its own.
  it.each([
    ['a move far off the button', [[300, 200]]],
    ['a release far off the button with no move before it', []],
  ])('a press on the button, then %s, drags the window once and opens nothing', async (_what, moves) => {
    const { shell, button, at, settle } = await mount();
    await act(async () => {
      at('mousedown', button, 100, 100);
      for (const [x, y] of moves) at('mousemove', window, x, y);
      at('mouseup', window, 300, 200);
    });
    await settle();
    expect(shell.names()).toEqual(['plugin:window|start_dragging']);
  });

  it('a press and release in place opens the main window', async () => {
    const { shell, button, at, settle } = await mount();
    await act(async () => {
      at('mousedown', button, 100, 100);
      at('mouseup', button, 101, 101);
    });
    await settle();
    expect(shell.names()).toEqual(['mini_expand']);
  });
});
