import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, ok } from '../testing/fakeShell';

const flags = vi.hoisted(() => ({ inShell: false, windows: false, label: '' }));
vi.mock('./platform', async (orig) => ({ ...(await orig<typeof import('./platform')>()), platform: flags }));

import { dropResult, exportBytes, picturesDir, platformInfo } from './commands';
import { schemeUrl, setSchemeOs } from './scheme';

afterEach(() => {
  vi.unstubAllGlobals();
  flags.inShell = false;
  setSchemeOs('linux');
});

describe('command wrappers outside the shell', () => {
  it('answer their stand-ins and send nothing', async () => {
    const shell = fakeShell();
    await expect(platformInfo()).resolves.toEqual({ os: 'browser', screenCapture: false, version: 'dev' });
    await expect(picturesDir()).resolves.toBe('');
    dropResult(3);
    expect(shell.sent).toEqual([]);
  });
});

describe('command wrappers in the shell', () => {
  it('drop_result sends the id and swallows a failure', async () => {
    flags.inShell = true;
    const shell = fakeShell();
    dropResult(4);
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.sent.map((s) => [s.name, s.args])).toEqual([['drop_result', { id: 4 }]]);
  });

  it.each([
    ['windows', 'http://zcap.localhost/result/2'],
    ['linux', 'zcap://localhost/result/2'],
  ])('platform_info reporting %s fixes the picture address form', async (os, url) => {
    flags.inShell = true;
    fakeShell({ platform_info: () => ok({ os, screenCapture: true, version: '0.5.0' }) });
    await platformInfo();
    expect(schemeUrl('/result/2')).toBe(url);
  });

  it('export_image carries the destination keys followed by opts', async () => {
    flags.inShell = true;
    const shell = fakeShell({ export_image: () => ok('/p/x.png') });
    await exportBytes(new Uint8Array(1), { format: 'png' }, { folder: '/p', stem: 'x' });
    expect(decodeURIComponent(shell.sent[0].headers['x-zephran'])).toBe(
      '{"folder":"/p","stem":"x","opts":{"format":"png"}}',
    );
  });
});
