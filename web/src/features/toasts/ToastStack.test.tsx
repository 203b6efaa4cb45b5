// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import { ToastStack } from './ToastStack';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('ToastStack', () => {
  it.each([
    ['in the shell', true, ['Show']],
    ['outside the shell', false, []],
  ])('a toast with a path offers " Show" %s', async (_what, canReveal, buttons) => {
    const host = document.createElement('div');
    const root = createRoot(host);
    const onReveal = vi.fn();
    const toasts = [
      { id: 1, msg: 'Saved /p/a.png', path: '/p/a.png' },
      { id: 2, msg: 'Copied to the clipboard' },
    ];
    await act(async () => root.render(<ToastStack toasts={toasts} canReveal={canReveal} onReveal={onReveal} />));
    const found = [...host.querySelectorAll('button')];
    expect(found.map((b) => b.textContent?.trim())).toEqual(buttons);
    if (canReveal) {
      expect(found[0].textContent).toBe(' Show');
      await act(async () => found[0].click());
      expect(onReveal).toHaveBeenCalledWith('/p/a.png');
    }
    await act(async () => root.unmount());
  });
});
