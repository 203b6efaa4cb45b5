import { describe, expect, it, vi } from 'vitest';
import type { CameraCommands, FrameReply, Push } from './cameraCommands';
import {
  longDocumentFromVideo,
  sampleTimes,
  seekTarget,
  sortByName,
  stitchPhotoFiles,
  TOO_FEW_PHOTOS,
  VIDEO_NO_FRAMES,
  VIDEO_TOO_FAST,
  VIDEO_UNREADABLE,
  videoFrameSize,
  type PhotoFile,
  type VideoSource,
} from './flows';

const reply = (push: Push): FrameReply => ({ push, x: 0, y: 0, dx: 0, dy: 0, frames: 1, w: 10, h: 10 });

// The back end's answer to a frame refused at the size limit (src/camera/service.h).
const AT_LIMIT = 'The picture has reached its largest size (29,999 pixels on its longer side).';

/** `pushes` answers each frame; a label that `refuse` names is refused with its text. */
function harness(pushes: (label: string) => Push, refuse: (label: string) => string | undefined = () => undefined) {
  const log: string[] = [];
  const cam: CameraCommands = {
    begin: vi.fn(async (mode: string) => void log.push('begin ' + mode)),
    frame: vi.fn(async (bytes) => {
      const label = new TextDecoder().decode(bytes as ArrayBuffer);
      log.push('frame ' + label);
      const refused = refuse(label);
      if (refused !== undefined) throw refused;
      return reply(pushes(label));
    }),
    finish: vi.fn(async () => {
      log.push('finish');
      return { id: 3, w: 10, h: 20, source: 'camera' };
    }),
    cancel: vi.fn(async () => void log.push('cancel')),
  };
  const toasts: string[] = [];
  const busy: string[] = [];
  const opened: number[] = [];
  const deps = {
    cam,
    toast: (t: string) => toasts.push(t),
    setBusy: (b: string) => busy.push(b),
    open: (r: { id: number }) => opened.push(r.id),
  };
  return { log, toasts, busy, opened, deps };
}

const photo = (name: string, type = 'image/jpeg'): PhotoFile => ({
  name,
  type,
  arrayBuffer: async () => new TextEncoder().encode(name).buffer,
});
const isPicture = (f: PhotoFile) => f.type.startsWith('image/');

describe('photos', () => {
  it('are sorted with numbers by value', () => {
    expect(sortByName([photo('page 10'), photo('page 2'), photo('page 1')]).map((f) => f.name)).toEqual([
      'page 1',
      'page 2',
      'page 10',
    ]);
  });

  it('fewer than two pictures only bring the toast', async () => {
    const h = harness(() => 'kept');
    await stitchPhotoFiles([photo('a.jpg'), photo('b.txt', 'text/plain')], isPicture, h.deps);
    expect(h.toasts).toEqual([TOO_FEW_PHOTOS]);
    expect(h.log).toEqual([]);
  });

  it('name the ones left out and clear the busy text', async () => {
    const h = harness((n) => (n === 'b' ? 'still' : n === 'c' ? 'lost' : 'kept'));
    await stitchPhotoFiles([photo('c'), photo('a'), photo('b')], isPicture, h.deps);
    expect(h.log).toEqual(['begin photos', 'frame a', 'frame b', 'frame c', 'finish']);
    expect(h.opened).toEqual([3]);
    expect(h.toasts).toEqual(['Left out (no overlap found): b, c']);
    expect(h.busy).toEqual([
      'Stitching 3 photos…',
      'Stitching photo 1 of 3…',
      'Stitching photo 2 of 3…',
      'Stitching photo 3 of 3…',
      '',
    ]);
  });

  it('a photo refused at the size limit keeps what was joined and says what was left out', async () => {
    const h = harness(
      (n) => (n === 'b' ? 'lost' : 'kept'),
      (n) => (n === 'd' ? AT_LIMIT : undefined),
    );
    await stitchPhotoFiles(
      ['a', 'b', 'c', 'd', 'e', 'f'].map((n) => photo(n)),
      isPicture,
      h.deps,
    );
    expect(h.log).toEqual(['begin photos', 'frame a', 'frame b', 'frame c', 'frame d', 'finish']);
    expect(h.opened).toEqual([3]);
    expect(h.toasts).toEqual([
      'Left out (no overlap found): b',
      AT_LIMIT + ' The picture holds the photos up to c; not joined: d, e, f.',
    ]);
    expect(h.toasts.join(' ')).not.toMatch(/Done/);
    expect(h.busy.at(-1)).toBe('');
  });

  it('a failure cancels the session', async () => {
    const h = harness(() => 'kept');
    h.deps.cam.frame = async () => Promise.reject('could not read the picture: broken');
    await stitchPhotoFiles([photo('a'), photo('b')], isPicture, h.deps);
    expect(h.log).toEqual(['begin photos', 'cancel']);
    expect(h.toasts).toEqual(['Could not stitch: could not read the picture: broken']);
    expect(h.opened).toEqual([]);
  });
});

function fakeVideo(duration: number, w = 1280, h = 720, fail?: string) {
  const seeks: number[] = [];
  const sizes: string[] = [];
  let closed = false;
  const source: VideoSource = {
    open: async () => {
      if (fail) throw new Error(fail);
      return { duration, width: w, height: h };
    },
    frameAt: async (t, fw, fh) => {
      seeks.push(t);
      sizes.push(`${fw}x${fh}`);
      return new TextEncoder().encode(String(t)).buffer;
    },
    close: () => void (closed = true),
  };
  return { source, seeks, sizes, closed: () => closed };
}

describe('video', () => {
  it('one second gives nine samples, the last seek just before the end', async () => {
    expect(sampleTimes(1)).toHaveLength(9);
    expect(seekTarget(1, 1)).toBeCloseTo(0.99, 10);
    const v = fakeVideo(1);
    const h = harness((t) => (t === '0' ? 'first' : 'kept'));
    await longDocumentFromVideo(v.source, h.deps);
    expect(v.seeks).toHaveLength(9);
    expect(v.seeks.at(-1)).toBeCloseTo(0.99, 10);
    expect(h.opened).toEqual([3]);
    expect(h.busy[0]).toBe('Opening the video…');
    expect(h.busy[1]).toBe('Joining the video into one picture… 0%');
    expect(h.busy.at(-2)).toBe('Joining the video into one picture… 100%');
    expect(h.busy.at(-1)).toBe('');
    expect(v.closed()).toBe(true);
  });

  it('frames are at most 1920 on the longer side and never enlarged', () => {
    expect(videoFrameSize(3840, 2160)).toEqual({ w: 1920, h: 1080 });
    expect(videoFrameSize(1280, 720)).toEqual({ w: 1280, h: 720 });
    expect(videoFrameSize(1080, 2400)).toEqual({ w: 864, h: 1920 });
  });

  it('a very short video is one frame', async () => {
    const v = fakeVideo(0.1);
    const h = harness(() => 'first');
    await longDocumentFromVideo(v.source, h.deps);
    expect(v.seeks).toEqual([0]);
    expect(h.log).toEqual(['begin camera', 'frame 0', 'finish']);
  });

  it('a lost sample is retried after the midpoint, and many lost ones bring the warning', async () => {
    const v = fakeVideo(0.75);
    const h = harness((t) => (t === '0' ? 'first' : 'lost'));
    await longDocumentFromVideo(v.source, h.deps);
    expect(v.seeks.slice(0, 4)).toEqual([0, 0.125, 0.0625, 0.125]);
    expect(v.seeks).toHaveLength(1 + 6 * 3);
    expect(h.opened).toEqual([3]);
    expect(h.toasts).toEqual([VIDEO_TOO_FAST]);
  });

  it('a frame refused at the size limit keeps what was joined and says how far it reached', async () => {
    const v = fakeVideo(75);
    const h = harness(
      (t) => (t === '0' ? 'first' : 'kept'),
      (t) => (Number(t) >= 62.5 ? AT_LIMIT : undefined),
    );
    await longDocumentFromVideo(v.source, h.deps);
    expect(h.log.at(-2)).toBe('frame 62.5');
    expect(h.log.at(-1)).toBe('finish');
    expect(h.opened).toEqual([3]);
    expect(h.toasts).toEqual([AT_LIMIT + ' The picture holds the video up to 1:02; the rest was left out.']);
    expect(v.closed()).toBe(true);
    expect(h.busy.at(-1)).toBe('');
    // A refusal of the retried frame after a lost one ends the run the same way.
    const w = fakeVideo(1);
    const k = harness(
      (t) => (t === '0' ? 'first' : t === '0.5' ? 'lost' : 'kept'),
      (t) => (t === '0.4375' ? AT_LIMIT : undefined),
    );
    await longDocumentFromVideo(w.source, k.deps);
    expect(k.log.slice(-3)).toEqual(['frame 0.5', 'frame 0.4375', 'finish']);
    expect(k.toasts).toEqual([AT_LIMIT + ' The picture holds the video up to 0:00; the rest was left out.']);
  });

  it('failures end with the flow text and cancel the session', async () => {
    const cases: [ReturnType<typeof fakeVideo>, (t: string) => Push, string][] = [
      [fakeVideo(1, 640, 480, VIDEO_UNREADABLE), () => 'first', VIDEO_UNREADABLE],
      [fakeVideo(Number.POSITIVE_INFINITY), () => 'first', 'The video has no length.'],
      [fakeVideo(0.5), () => 'lost', VIDEO_NO_FRAMES],
    ];
    for (const [v, pushes, text] of cases) {
      const h = harness(pushes);
      await longDocumentFromVideo(v.source, h.deps);
      expect(h.toasts).toEqual(['Could not make a picture from the video: ' + text]);
      expect(h.log.at(-1)).toBe('cancel');
      expect(h.opened).toEqual([]);
      expect(v.closed()).toBe(true);
    }
  });
});
