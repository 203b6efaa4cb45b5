import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeShell } from '../testing/fakeShell';

vi.mock('../lib/platform', async (orig) => ({
  ...(await orig<typeof import('../lib/platform')>()),
  platform: { inShell: true, windows: false, label: 'main' },
}));

import { captureRequest, NO_SCREEN_CAPTURE, startCapture } from './capture';
import { defaultSettings } from '../lib/settings';
import { PLATFORM_UNKNOWN } from '../lib/platform';

afterEach(() => vi.unstubAllGlobals());

describe('capture requests', () => {
  const settings = { ...defaultSettings(), delay: 3 };

  it.each([
    ['region', null],
    ['full', null],
    ['all', null],
    ['scroll', settings.scroll],
    ['grids', { ...settings.scroll, auto: true, up: true, down: true, left: true, right: true }],
  ] as const)('%s sends the scroll settings it needs', (kind, scroll) => {
    expect(captureRequest(kind, settings)).toEqual({ kind, delayMs: 3000, scroll });
  });

  it('before platform_info has answered nothing starts and a toast says why', async () => {
    const shell = fakeShell();
    const toast = vi.fn();
    await startCapture('region', PLATFORM_UNKNOWN, settings, toast);
    expect(toast).toHaveBeenCalledWith(NO_SCREEN_CAPTURE);
    expect(shell.sent).toEqual([]);
  });
});
