import { describe, expect, it, vi } from 'vitest';
import { openExternal } from './opener';

describe('openExternal', () => {
  it.each([
    ['https://example.org/get', true],
    ['HTTPS://example.org/', true],
    ['mailto:help@example.org', true],
    ['http://example.org/', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    [' https://x', false],
  ])('%s is opened: %s', async (url, opened) => {
    const shellOpen = vi.fn(async () => undefined);
    const windowOpen = vi.fn();
    await openExternal(url, true, shellOpen, windowOpen);
    expect(shellOpen).toHaveBeenCalledTimes(opened ? 1 : 0);
    expect(windowOpen).not.toHaveBeenCalled();
  });

  it('falls back to a new window when the shell refuses, and outside the shell', async () => {
    const windowOpen = vi.fn();
    await openExternal('https://a.example/', true, () => Promise.reject('no handler'), windowOpen);
    await openExternal('https://b.example/', false, vi.fn(), windowOpen);
    expect(windowOpen.mock.calls).toEqual([['https://a.example/'], ['https://b.example/']]);
  });
});
