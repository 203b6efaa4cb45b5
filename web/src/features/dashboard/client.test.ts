import { afterEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as { window?: unknown }).window = { __ZEPHRAN_LABEL: 'main' };
});

import { fail, fakeShell, ok } from '../../testing/fakeShell';
import { LibraryClient } from './library';

afterEach(() => vi.unstubAllGlobals());

describe('LibraryClient', () => {
  it('sends each command its arguments as the back end reads them', async () => {
    const shell = fakeShell({
      lib_list: () => ok({ items: [], root: '/r' }),
      lib_update: () => ok({ id: 'a' }),
      lib_bin: () => ok(null),
      lib_open: () => ok({ ready: { id: 1, w: 1, h: 1, source: 'file', lib: 'a' }, project: null, edited_base: false }),
      lib_export: () => ok(['/out/a.png']),
    });
    expect(await LibraryClient.list()).toEqual({ items: [], root: '/r' });
    await LibraryClient.update('a', { tags: [' x', ''] });
    await LibraryClient.bin(['a', 'b'], 'purge');
    await LibraryClient.open('a');
    await LibraryClient.open('a', true);
    expect(await LibraryClient.exportTo(['a'], '/out')).toEqual(['/out/a.png']);
    expect(shell.sent.map((s) => [s.name, s.args])).toEqual([
      ['lib_list', {}],
      ['lib_update', { id: 'a', tags: [' x', ''] }],
      ['lib_bin', { ids: ['a', 'b'], action: 'purge' }],
      ['lib_open', { id: 'a', original: false }],
      ['lib_open', { id: 'a', original: true }],
      ['lib_export', { ids: ['a'], folder: '/out' }],
    ]);
  });

  it('the two saves carry the picture as the body and their metadata in the header', async () => {
    const shell = fakeShell({ lib_save_project: () => ok(null), lib_save_edited: () => fail('unknown picture') });
    await LibraryClient.saveProject('a', '{"v":1}', 'keep');
    await expect(LibraryClient.saveEdited('a', new Uint8Array([137, 80]))).rejects.toBe('unknown picture');
    const [project, edited] = shell.sent;
    expect((project.body as Uint8Array).byteLength).toBe(0);
    expect(JSON.parse(decodeURIComponent(project.headers['x-zephran']))).toEqual({
      id: 'a',
      project: '{"v":1}',
      base: 'keep',
    });
    expect(Array.from(edited.body as Uint8Array)).toEqual([137, 80]);
    expect(JSON.parse(decodeURIComponent(edited.headers['x-zephran']))).toEqual({ id: 'a' });
  });
});
