import { afterEach, describe, expect, it, vi } from 'vitest';
import { fail, fakeShell, ok } from '../testing/fakeShell';

vi.mock('../lib/platform', async (orig) => ({
  ...(await orig<typeof import('../lib/platform')>()),
  platform: { inShell: true, windows: false, label: 'main' },
}));

import { runAfterCapture } from './afterCapture';
import { defaultSettings, type UiSettings } from '../lib/settings';
import { defaultFileName } from '../lib/fileName';

afterEach(() => vi.unstubAllGlobals());

const pic = { url: 'zcap://localhost/result/3', w: 4, h: 3, source: 'region', id: 3 };
const png = new Uint8Array([137, 80, 78, 71]).buffer;
const at = new Date(2026, 2, 7, 9, 5, 1);

async function run(change: Partial<UiSettings>, handlers = {}, inShell = true) {
  const shell = fakeShell({
    pictures_dir: () => ok('/home/u/Pictures/Tamberlyn'),
    copy_image: () => ok(null),
    export_image: (s) => ok(`${JSON.parse(decodeURIComponent(s.headers['x-zephran'])).folder}/saved`),
    ...handlers,
  });
  const toast = vi.fn();
  await runAfterCapture(pic, {
    inShell,
    settings: () => ({ ...defaultSettings(), ...change }),
    toast,
    fetchBytes: async () => png,
    now: () => at,
  });
  return { shell, toast };
}

describe('after-capture steps', () => {
  it('names saved files by the local time', () => {
    expect(defaultFileName(at)).toBe('Tamberlyn 2026-03-07 at 09.05.01');
  });

  it.each([
    ['neither option', {}, [], undefined],
    ['copy only', { copyAfter: true }, ['copy_image'], ['Copied to the clipboard']],
    [
      'save only, into the chosen folder',
      { autoSave: true, folder: '/tmp/shots' },
      ['export_image'],
      ['Saved /tmp/shots/saved', '/tmp/shots/saved'],
    ],
    [
      'copy and save, no folder: the default one',
      { copyAfter: true, autoSave: true },
      ['copy_image', 'pictures_dir', 'export_image'],
      ['Copied and saved /home/u/Pictures/Tamberlyn/saved', '/home/u/Pictures/Tamberlyn/saved'],
    ],
  ] as const)('%s', async (_what, change, calls, toastArgs) => {
    const { shell, toast } = await run(change);
    expect(shell.names()).toEqual(calls);
    if (toastArgs) expect(toast).toHaveBeenCalledWith(...toastArgs);
    else expect(toast).not.toHaveBeenCalled();
  });

  it('saves a PDF with the stored page choice, never lossless, on white', async () => {
    const { shell } = await run({ autoSave: true, autoFormat: 'pdf', pdfPage: 'a4', quality: 70, folder: '/f' });
    const sent = shell.sent.find((s) => s.name === 'export_image')!;
    expect(sent.body).toBe(png);
    expect(JSON.parse(decodeURIComponent(sent.headers['x-zephran']))).toEqual({
      folder: '/f',
      stem: 'Tamberlyn 2026-03-07 at 09.05.01',
      opts: { format: 'pdf', quality: 70, pdfPage: 'a4', pdfLossless: false, background: [255, 255, 255] },
    });
  });

  it('a failed copy ends the steps: no save, one toast naming the error', async () => {
    const { shell, toast } = await run(
      { copyAfter: true, autoSave: true, folder: '/f' },
      { copy_image: () => fail('no clipboard owner') },
    );
    expect(shell.names()).toEqual(['copy_image']);
    expect(toast.mock.calls).toEqual([['After-capture step failed: no clipboard owner']]);
  });

  it('outside the shell nothing runs', async () => {
    const { shell, toast } = await run({ copyAfter: true, autoSave: true }, {}, false);
    expect(shell.sent).toEqual([]);
    expect(toast).not.toHaveBeenCalled();
  });
});
