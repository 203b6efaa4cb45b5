import { describe, expect, it } from 'vitest';
import { readPlatformFlags } from './platform';
import { schemeUrlFor } from './scheme';

describe('platform flags', () => {
  it.each([
    [
      'the shell main window on Linux',
      { __ZEPHRAN_LABEL: 'main' },
      'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15',
      true,
      false,
    ],
    ['an ordinary browser on Windows', {}, 'Mozilla/5.0 (windows NT 10.0; Win64; x64) Chrome/130', false, true],
    ['an empty label still means the shell', { __ZEPHRAN_LABEL: '' }, '', true, false],
  ])('%s', (_what, win, ua, inShell, windows) => {
    expect(readPlatformFlags(win, ua)).toMatchObject({ inShell, windows });
  });

  it.each([
    ['windows', '/shot', 'http://zcap.localhost/shot'],
    ['linux', '/lib/1700000000000-0/thumb', 'zcap://localhost/lib/1700000000000-0/thumb'],
    ['linux', 'result/1', 'zcap://localhost/result/1'],
  ])('picture addresses on %s: %s', (os, p, url) => {
    expect(schemeUrlFor(os, p)).toBe(url);
  });
});
