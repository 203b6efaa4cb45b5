import { describe, expect, it } from 'vitest';
import { firstPicture, isOpenableAddress, pictureFromLibOpen, pictureFromReady, pushRecent } from './pictures';
import { isTextField, pastedPicture } from './openPictures';

describe('recent results', () => {
  const openAll = (ids: number[]) => {
    let list: number[] = [];
    const released: number[] = [];
    for (const id of ids) {
      const r = pushRecent(list, id);
      list = r.list;
      released.push(...r.released);
    }
    return { list, released };
  };

  it('opening seven different results releases the first one', () => {
    expect(openAll([1, 2, 3, 4, 5, 6, 7])).toEqual({ list: [7, 6, 5, 4, 3, 2], released: [1] });
  });

  it('reopening a result still among the six moves it to the front and releases nothing', () => {
    expect(openAll([1, 2, 3, 4, 5, 6, 2])).toEqual({ list: [2, 6, 5, 4, 3, 1], released: [] });
  });

  it('a released result opened again comes back and pushes out the oldest', () => {
    expect(openAll([1, 2, 3, 4, 5, 6, 7, 1]).released).toEqual([1, 2]);
  });
});

describe('editor pictures', () => {
  it('a capture becomes a picture of the results store', () => {
    const pic = pictureFromReady({ id: 3, w: 10, h: 20, source: 'region', lib: '1700000000000-0' });
    expect(pic).toEqual({
      url: 'zcap://localhost/result/3',
      w: 10,
      h: 20,
      source: 'region',
      id: 3,
      lib: '1700000000000-0',
    });
    expect('lib' in pictureFromReady({ id: 4, w: 1, h: 1, source: 'full' })).toBe(false);
  });

  it('a library item without a project gives a picture without project', () => {
    const pic = pictureFromLibOpen({
      ready: { id: 9, w: 5, h: 6, source: 'scroll', lib: 'x-1' },
      project: null,
      edited_base: false,
    });
    expect('project' in pic).toBe(false);
    expect(pic).toMatchObject({ url: 'zcap://localhost/result/9', id: 9, lib: 'x-1', editedBase: false });
  });

  it('a library item with a project keeps it', () => {
    const pic = pictureFromLibOpen({
      ready: { id: 2, w: 5, h: 6, source: 'full' },
      project: '{"marks":[]}',
      edited_base: true,
    });
    expect(pic).toMatchObject({ project: '{"marks":[]}', editedBase: true });
  });
});

describe('picture files', () => {
  const f = (name: string, type = '') => ({ name, type });
  it.each([
    ['a .PNG among text files', [f('notes.txt', 'text/plain'), f('SHOT.PNG')], 'SHOT.PNG'],
    ['the first of two pictures', [f('a.jpg', 'image/jpeg'), f('b.png', 'image/png')], 'a.jpg'],
    ['a .pgm without a media type', [f('scan.pgm')], 'scan.pgm'],
    ['an image media type without an extension', [f('clip', 'image/png')], 'clip'],
    ['no picture at all', [f('a.txt', 'text/plain')], null],
    ['nothing dropped', [], null],
  ])('%s', (_what, files, expected) => {
    expect(firstPicture(files)?.name ?? null).toBe(expected);
  });

  it.each([
    ['pic.png', true],
    ['http://127.0.0.1:5/p.png', true],
    ['data:image/png;base64,AAAA', true],
    ['data:text/html,<script>1</script>', false],
    ['javascript:alert(1)', false],
  ])('address %s may be opened: %s', (address, ok) => {
    expect(isOpenableAddress(address, 'http://127.0.0.1:8000/index.html')).toBe(ok);
  });
});

describe('pastedPicture', () => {
  const item = (types: string[], blob: Blob) => ({ types, getType: async () => blob }) as unknown as ClipboardItem;
  it('takes the first picture on the clipboard as a file named by its type', async () => {
    const png = new Blob([new Uint8Array([137, 80, 78, 71])], { type: 'image/png' });
    const file = await pastedPicture({
      read: async () => [item(['text/plain'], new Blob(['x'])), item(['image/png'], png)],
    });
    expect(file?.name).toBe('pasted.png');
    expect(file?.type).toBe('image/png');
    expect(file?.size).toBe(4);
  });
  it('gives nothing for text only or a refused read', async () => {
    expect(await pastedPicture({ read: async () => [item(['text/plain'], new Blob(['x']))] })).toBeNull();
    expect(await pastedPicture({ read: async () => Promise.reject(new Error('NotAllowedError')) })).toBeNull();
  });
});

describe('isTextField', () => {
  it('tells typing targets from the page', () => {
    const el = (tagName: string, isContentEditable = false) =>
      ({ tagName, isContentEditable }) as unknown as EventTarget;
    expect(isTextField(el('INPUT'))).toBe(true);
    expect(isTextField(el('TEXTAREA'))).toBe(true);
    expect(isTextField(el('DIV', true))).toBe(true);
    expect(isTextField(el('DIV'))).toBe(false);
    expect(isTextField(null)).toBe(false);
  });
});
