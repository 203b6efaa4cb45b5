import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { forgetChoices } from '../../../lib/dialog';
import type { EditorPicture } from '../../../lib/types';
import type { BasePicture, PictureCanvas } from '../model/base';
import type { Mark } from '../model/marks';
import type { EditorSnapshot } from '../history/history';
import {
  ITEM_GONE_NOTICE,
  LibrarySaver,
  editorCopy,
  editorSave,
  failureText,
  quickSaveRequest,
  type CanvasWork,
  type FileSaveDeps,
} from './saving';

// Canvases stand in as plain records: the saves only pass them to the encoder.
let nextVersion = 1;
const base = (w: number, h: number): BasePicture => ({
  canvas: { width: w, height: h, tag: `base${nextVersion}` } as unknown as PictureCanvas,
  version: nextVersion++,
});
const arrow: Mark = { id: 1, kind: 'arrow', x1: 1, y1: 2, x2: 30, y2: 40 };
const pic = (extra: Partial<EditorPicture> = {}): EditorPicture => ({
  url: 'zcap://localhost/result/3',
  w: 40,
  h: 30,
  source: 'region',
  id: 3,
  lib: 'item-1',
  ...extra,
});

type Call = [string, ...unknown[]];

function rig() {
  const calls: Call[] = [];
  const pending: { resolve: () => void; reject: (e: unknown) => void }[] = [];
  let hold = false;
  const answer = (): Promise<unknown> =>
    hold ? new Promise<void>((resolve, reject) => pending.push({ resolve, reject })) : Promise.resolve(null);
  const lib = {
    saveProject: vi.fn((id: string, project: string, mode: string, png?: Uint8Array) => {
      calls.push(['lib_save_project', id, mode, png ? `png:${png[0]}` : 'empty', JSON.parse(project)]);
      return answer();
    }),
    saveEdited: vi.fn((id: string, png: Uint8Array) => {
      calls.push(['lib_save_edited', id, `png:${png[0]}`]);
      return answer();
    }),
  };
  // The first byte of an encoding names what was encoded: the base's version, or 100 + marks for a flattened picture.
  const work: CanvasWork = {
    encodePng: async (c) =>
      new Uint8Array([
        (c as unknown as { flat?: number }).flat ?? Number(String((c as unknown as { tag: string }).tag).slice(4)),
      ]),
    flatten: (_b, shapes) => ({ flat: 100 + shapes.length }) as unknown as PictureCanvas,
  };
  const toasts: string[] = [];
  const saver = new LibrarySaver({ lib, work, toast: (m) => toasts.push(m) });
  return { calls, saver, toasts, lib, pending, holdAnswers: (v: boolean) => (hold = v) };
}

const project = (b: BasePicture, shapes: Mark[]) => ({ v: 1, w: b.canvas.width, h: b.canvas.height, shapes });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the library saves of the editor', () => {
  it('"keep": one arrow, 1.2 s of rest, then closing sends the project and the flattened picture', async () => {
    const { calls, saver } = rig();
    const b = base(40, 30);
    const first: EditorSnapshot = { base: b, shapes: [] };
    saver.loaded(pic(), first);
    saver.changed({ base: b, shapes: [arrow] });
    await vi.advanceTimersByTimeAsync(1199);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual([['lib_save_project', 'item-1', 'keep', 'empty', project(b, [arrow])]]);
    await saver.release();
    expect(calls.slice(1)).toEqual([
      ['lib_save_project', 'item-1', 'keep', 'empty', project(b, [arrow])],
      ['lib_save_edited', 'item-1', 'png:101'],
    ]);
  });

  it('"new" after a rotation, "original" after undoing it; "new" again when the item had an edited base', async () => {
    for (const editedBase of [false, true]) {
      const { calls, saver } = rig();
      const b = base(40, 30);
      const turned = base(30, 40);
      const first: EditorSnapshot = { base: b, shapes: [] };
      saver.loaded(pic({ editedBase }), first);
      saver.changed({ base: turned, shapes: [] });
      await vi.advanceTimersByTimeAsync(1200);
      saver.changed(first);
      await vi.advanceTimersByTimeAsync(1200);
      expect(calls).toEqual([
        ['lib_save_project', 'item-1', 'new', `png:${turned.version}`, project(turned, [])],
        editedBase
          ? ['lib_save_project', 'item-1', 'new', `png:${b.version}`, project(b, [])]
          : ['lib_save_project', 'item-1', 'original', 'empty', project(b, [])],
      ]);
      // Back at the loaded, unedited picture without marks: the final save writes the project only.
      await saver.release();
      expect(calls.slice(2).map((c) => c[0])).toEqual(
        editedBase ? ['lib_save_project', 'lib_save_edited'] : ['lib_save_project'],
      );
    }
  });

  it('changes closer than 1.2 s apart make one autosave; an untouched picture writes nothing', async () => {
    const { calls, saver } = rig();
    const b = base(40, 30);
    saver.loaded(pic(), { base: b, shapes: [] });
    for (let i = 0; i < 5; i++) {
      saver.changed({ base: b, shapes: [{ ...arrow, x2: i }] });
      await vi.advanceTimersByTimeAsync(1000);
    }
    await vi.advanceTimersByTimeAsync(200);
    expect(calls.length).toBe(1);
    expect((calls[0][4] as { shapes: Mark[] }).shapes[0].x2).toBe(4);

    const quiet = rig();
    const first = { base: b, shapes: [arrow] };
    quiet.saver.loaded(pic(), first);
    quiet.saver.changed(first);
    await vi.advanceTimersByTimeAsync(5000);
    await quiet.saver.release();
    expect(quiet.calls).toEqual([]);
  });

  it('a picture taken up again saves on from what its final save stored, and not again unchanged', async () => {
    const { calls, saver } = rig();
    const b = base(40, 30);
    const turned = base(30, 40);
    saver.loaded(pic(), { base: b, shapes: [] });
    const left: EditorSnapshot = { base: turned, shapes: [arrow] };
    saver.changed(left);
    const tracker = saver.tracking!;
    await saver.release();
    expect(calls.map((c) => c.slice(0, 3))).toEqual([
      ['lib_save_project', 'item-1', 'new'],
      ['lib_save_edited', 'item-1', 'png:101'],
    ]);
    // Back, looked at, let go of: nothing to write.
    saver.resumed(pic(), tracker, left);
    await saver.release();
    expect(calls.length).toBe(2);
    // Back, a second mark: the turned picture is the item's base now.
    saver.resumed(pic(), tracker, left);
    saver.changed({ base: turned, shapes: [arrow, { ...arrow, id: 2 }] });
    await vi.advanceTimersByTimeAsync(1200);
    expect(calls[2]).toEqual([
      'lib_save_project',
      'item-1',
      'keep',
      'empty',
      project(turned, [arrow, { ...arrow, id: 2 }]),
    ]);
  });

  it('a picture outside the library never reaches it', async () => {
    const { calls, saver } = rig();
    const b = base(40, 30);
    saver.loaded(pic({ lib: undefined }), { base: b, shapes: [] });
    saver.changed({ base: b, shapes: [arrow] });
    await vi.advanceTimersByTimeAsync(2000);
    await saver.release();
    expect(calls).toEqual([]);
  });

  it('a new base whose save failed is sent again by the next save', async () => {
    const { calls, saver, lib, toasts } = rig();
    const b = base(40, 30);
    const turned = base(30, 40);
    saver.loaded(pic(), { base: b, shapes: [] });
    lib.saveProject.mockImplementationOnce((id, p, mode, png) => {
      calls.push(['lib_save_project', id, mode, png ? `png:${png[0]}` : 'empty', JSON.parse(p)]);
      return Promise.reject<unknown>('the disk is full');
    });
    saver.changed({ base: turned, shapes: [] });
    await vi.advanceTimersByTimeAsync(1200);
    expect(toasts).toEqual(['Autosave failed: the disk is full']);
    saver.changed({ base: turned, shapes: [arrow] });
    await vi.advanceTimersByTimeAsync(1200);
    expect(calls.map((c) => c[2])).toEqual(['new', 'new']);
  });

  it('an item gone from the library is told once, in words that say what to do, and saved into no more', async () => {
    const r = rig();
    const b = base(40, 30);
    r.saver.loaded(pic(), { base: b, shapes: [] });
    r.lib.saveProject.mockImplementation((id, p, mode) => {
      r.calls.push(['lib_save_project', id, mode, 'empty', JSON.parse(p)]);
      return Promise.reject<unknown>('that picture is no longer in the library');
    });
    r.saver.changed({ base: b, shapes: [arrow] });
    await vi.advanceTimersByTimeAsync(1200);
    expect(r.toasts).toEqual([ITEM_GONE_NOTICE]);
    expect(ITEM_GONE_NOTICE).toMatch(/still open.*Save/);
    const drawn = { base: b, shapes: [arrow, { ...arrow, id: 2, x2: 9 }] };
    r.saver.changed(drawn);
    await vi.advanceTimersByTimeAsync(5000);
    await r.saver.release();
    expect(r.toasts).toEqual([ITEM_GONE_NOTICE]);
    expect(r.calls.length).toBe(1);
    // The editor's history is the saver's to read, never to change: the marks stay as drawn.
    expect(drawn.shapes.length).toBe(2);
  });

  it('autosaves already queued behind the one that found the item gone add no notice', async () => {
    const r = rig();
    const b = base(40, 30);
    r.saver.loaded(pic(), { base: b, shapes: [] });
    r.holdAnswers(true);
    r.saver.changed({ base: b, shapes: [arrow] });
    await vi.advanceTimersByTimeAsync(1200);
    r.saver.changed({ base: b, shapes: [arrow, { ...arrow, id: 2 }] });
    await vi.advanceTimersByTimeAsync(1200);
    r.pending.shift()!.reject('that picture is no longer in the library');
    await vi.advanceTimersByTimeAsync(0);
    r.pending.shift()?.reject('that picture is no longer in the library');
    await vi.advanceTimersByTimeAsync(0);
    expect(r.toasts).toEqual([ITEM_GONE_NOTICE]);
    // Another picture of the library saves as before.
    r.holdAnswers(false);
    r.saver.loaded(pic({ lib: 'item-2', url: 'zcap://localhost/result/4' }), { base: b, shapes: [] });
    r.saver.changed({ base: b, shapes: [arrow] });
    await vi.advanceTimersByTimeAsync(1200);
    expect(r.calls.at(-1)?.slice(0, 2)).toEqual(['lib_save_project', 'item-2']);
  });

  it('saves of one item run one after another, so the final save lands last; its failure is told', async () => {
    const r = rig();
    const b = base(40, 30);
    r.saver.loaded(pic(), { base: b, shapes: [] });
    r.holdAnswers(true);
    r.saver.changed({ base: b, shapes: [arrow] });
    await vi.advanceTimersByTimeAsync(1200);
    const later = { ...arrow, x2: 99 };
    r.saver.changed({ base: b, shapes: [later] });
    const done = r.saver.release();
    await vi.advanceTimersByTimeAsync(0);
    // The final save waits for the autosave still in flight.
    expect(r.calls.length).toBe(1);
    r.pending.shift()!.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.calls.length).toBe(2);
    expect((r.calls[1][4] as { shapes: Mark[] }).shapes[0].x2).toBe(99);
    r.pending.shift()!.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.calls[2][0]).toBe('lib_save_edited');
    r.pending.shift()!.reject('no such item');
    await done;
    expect(r.toasts).toEqual(['Could not save the edits to the library: no such item']);
  });
});

describe('copying and saving files', () => {
  const deps = (over: Partial<FileSaveDeps> = {}) => {
    const log: unknown[] = [];
    const d: FileSaveDeps = {
      flattenForOutput: async () => new Uint8Array([1]),
      saveDialog: async (p, f) => (log.push(['dialog', p, f]), '/chosen/pic.jpg'),
      picturesDir: async () => '/home/u/Pictures',
      exportBytes: async (_b, opts, dest) => (log.push(['export', opts.format, dest]), '/saved/file'),
      copyBytes: async () => (log.push(['copy']), null),
      toast: (m, p) => log.push(['toast', m, p]),
      setBusy: (t) => log.push(['busy', t]),
      folder: '',
      now: () => new Date(2024, 2, 5, 7, 8, 9),
      ...over,
    };
    return { d, log };
  };
  const req = quickSaveRequest({ autoFormat: 'jpg', quality: 80, pdfPage: 'fit' });

  it('the quick save goes to the pictures folder under the time stem; Save as uses the native dialog', async () => {
    expect(req).toEqual({
      opts: { format: 'jpg', quality: 80, pdfPage: 'fit', pdfLossless: false, background: [255, 255, 255] },
      where: 'folder',
    });
    const a = deps();
    await editorSave(req, a.d);
    expect(a.log).toEqual([
      ['busy', 'Saving…'],
      ['export', 'jpg', { folder: '/home/u/Pictures', stem: 'Tamberlyn 2024-03-05 at 07.08.09' }],
      ['toast', 'Saved /saved/file', '/saved/file'],
      ['busy', ''],
    ]);
    const b = deps({ saveDialog: async (p, f) => (b.log.push(['dialog', p, f]), null) });
    await editorSave({ ...req, opts: { ...req.opts, format: 'nope' }, where: 'dialog' }, b.d);
    expect(b.log).toEqual([
      ['busy', 'Saving…'],
      ['dialog', '/home/u/Pictures/Tamberlyn 2024-03-05 at 07.08.09.png', { name: 'PNG', extensions: ['png'] }],
      ['busy', ''],
    ]);
  });

  it('"Save as…" opens in the save folder, then where the last one went', async () => {
    forgetChoices();
    const dialogAt = async (d: ReturnType<typeof deps>) => {
      await editorSave({ ...req, where: 'dialog' }, d.d);
      return (d.log.find((x) => (x as string[])[0] === 'dialog') as string[])[1];
    };
    const first = deps({ folder: '/home/u/Pictures/Tamberlyn' });
    expect(await dialogAt(first)).toBe('/home/u/Pictures/Tamberlyn/Tamberlyn 2024-03-05 at 07.08.09.jpg');
    // The answer was /chosen/pic.jpg: the next one starts in /chosen.
    expect(await dialogAt(deps({ folder: '/home/u/Pictures/Tamberlyn' }))).toBe(
      '/chosen/Tamberlyn 2024-03-05 at 07.08.09.jpg',
    );
    forgetChoices();
  });

  it('failures read "Could not save: " or "Could not copy: ", editor failures after "Error: "', async () => {
    const nothing = async () => {
      throw new Error('nothing to save');
    };
    const a = deps({ flattenForOutput: nothing });
    await editorSave(req, a.d);
    await editorCopy(a.d);
    const b = deps({ exportBytes: () => Promise.reject('could not write /x: Permission denied') });
    await editorSave(req, b.d);
    const toasts = [...a.log, ...b.log].filter((x) => (x as string[])[0] === 'toast').map((x) => (x as string[])[1]);
    expect(toasts).toEqual([
      'Could not save: Error: nothing to save',
      'Could not copy: Error: nothing to save',
      'Could not save: could not write /x: Permission denied',
    ]);
    expect(failureText(new Error('The picture is too large to encode'))).toBe(
      'Error: The picture is too large to encode',
    );
  });
});
