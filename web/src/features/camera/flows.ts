// Joining pictures the user already has: a set of photos, or frames sampled from a video.
import { errorText } from '../../lib/ipc';
import type { CaptureReady } from '../../lib/types';
import type { CameraCommands, FrameReply } from './cameraCommands';
import { isLimitRefusal } from './logic';

export interface FlowDeps {
  cam: CameraCommands;
  setBusy: (text: string) => void;
  toast: (text: string) => void;
  /** Opens the editor on the result, without the after-capture step. */
  open: (ready: CaptureReady) => void;
}

export const TOO_FEW_PHOTOS = 'Pick two or more overlapping photos, in order (top to bottom or left to right).';

const nameOrder = new Intl.Collator(undefined, { numeric: true });

/** Names in the user's locale with runs of digits by value: "page 2" before "page 10". */
export function sortByName<T extends { name: string }>(files: readonly T[]): T[] {
  return [...files].sort((a, b) => nameOrder.compare(a.name, b.name));
}

export interface PhotoFile {
  name: string;
  type: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export async function stitchPhotoFiles(
  files: readonly PhotoFile[],
  isPicture: (f: PhotoFile) => boolean,
  deps: FlowDeps,
): Promise<void> {
  const photos = sortByName(files.filter(isPicture));
  if (photos.length < 2) {
    deps.toast(TOO_FEW_PHOTOS);
    return;
  }
  const leftOut: string[] = [];
  // Set when the back end refused a photo at its size limit: the session keeps what it
  // joined, so the run ends there with the picture so far.
  let limit: { text: string; at: number } | null = null;
  try {
    deps.setBusy(`Stitching ${photos.length} photos…`);
    await deps.cam.begin('photos');
    for (let i = 0; i < photos.length; i++) {
      deps.setBusy(`Stitching photo ${i + 1} of ${photos.length}…`);
      const bytes = await photos[i].arrayBuffer();
      let reply: FrameReply;
      try {
        reply = await deps.cam.frame(bytes);
      } catch (err) {
        if (!isLimitRefusal(err) || i === 0) throw err;
        limit = { text: errorText(err), at: i };
        break;
      }
      if (reply.push === 'lost' || reply.push === 'still') leftOut.push(photos[i].name);
    }
    deps.open(await deps.cam.finish());
    if (leftOut.length > 0) deps.toast('Left out (no overlap found): ' + leftOut.join(', '));
    if (limit)
      deps.toast(
        `${limit.text} The picture holds the photos up to ${photos[limit.at - 1].name}; not joined: ` +
          photos
            .slice(limit.at)
            .map((p) => p.name)
            .join(', ') +
          '.',
      );
  } catch (err) {
    await deps.cam.cancel().catch(() => undefined);
    deps.toast('Could not stitch: ' + errorText(err));
  } finally {
    deps.setBusy('');
  }
}

export const SAMPLE_STEP = 0.125;
export const SEEK_WAIT_MS = 3000;
export const OPEN_WAIT_MS = 20000;
export const VIDEO_UNREADABLE = 'This video format cannot be read here. Try an MP4 (H.264) video.';
export const VIDEO_NOT_OPENED = 'The video did not open.';
export const VIDEO_NO_LENGTH = 'The video has no length.';
export const VIDEO_NO_FRAMES = 'No frames could be used. Hold the phone steady over the page and move slowly along it.';
export const VIDEO_TOO_FAST =
  'Parts of the video moved too fast and were left out. For best results move slowly, about one page-width a second.';

/** The sample times of a video of d seconds: 0, 0.125, … while t ≤ d. */
export function sampleTimes(d: number): number[] {
  const out: number[] = [];
  for (let i = 0; i * SAMPLE_STEP <= d; i++) out.push(i * SAMPLE_STEP);
  return out;
}

/** Where a seek to t goes: never past the last frame. */
export function seekTarget(t: number, d: number): number {
  return Math.min(t, Math.max(0, d - 0.01));
}

/** A time in a video as minutes and seconds, "1:02". */
export function clockTime(seconds: number): string {
  const s = Math.floor(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** The frame size: the longer side at most 1920, never enlarged. */
export function videoFrameSize(w: number, h: number): { w: number; h: number } {
  const f = Math.min(1, 1920 / Math.max(w, h));
  return { w: Math.round(w * f), h: Math.round(h * f) };
}

/** What the video flow needs of a video: the browser's element in the app, a stand-in in tests. */
export interface VideoSource {
  /** Resolves when the first frame has loaded; rejects with the flow's message. */
  open(): Promise<{ duration: number; width: number; height: number }>;
  /** Seeks (waiting at most SEEK_WAIT_MS), draws the frame at w × h and answers JPEG bytes. */
  frameAt(t: number, w: number, h: number): Promise<ArrayBuffer>;
  close(): void;
}

export async function longDocumentFromVideo(video: VideoSource, deps: FlowDeps): Promise<void> {
  try {
    deps.setBusy('Opening the video…');
    const { duration: d, width, height } = await video.open();
    if (!Number.isFinite(d) || !(d > 0)) throw new Error(VIDEO_NO_LENGTH);
    const size = videoFrameSize(width, height);
    const send = async (t: number) => deps.cam.frame(await video.frameAt(seekTarget(t, d), size.w, size.h));
    await deps.cam.begin('camera');
    let used = 0;
    let lost = 0;
    let p = 0;
    // Set when the back end refused a frame at its size limit: the session keeps what it
    // joined, so the run ends there with the picture so far.
    let limit: string | null = null;
    for (const t of sampleTimes(d)) {
      deps.setBusy(`Joining the video into one picture… ${Math.min(100, Math.round((t / d) * 100))}%`);
      let reply: FrameReply;
      try {
        reply = await send(t);
        if (reply.push === 'lost' && t > 0) {
          // A frame in between may bridge the gap; then the same frame is tried once more.
          await send((p + t) / 2);
          reply = await send(t);
        }
      } catch (err) {
        if (!isLimitRefusal(err) || used < 1) throw err;
        limit = errorText(err);
        break;
      }
      if (reply.push === 'first' || reply.push === 'kept') used++;
      else if (reply.push === 'lost') lost++;
      p = t;
    }
    if (used < 1) throw new Error(VIDEO_NO_FRAMES);
    deps.open(await deps.cam.finish());
    if (limit) deps.toast(`${limit} The picture holds the video up to ${clockTime(p)}; the rest was left out.`);
    if (lost > 3) deps.toast(VIDEO_TOO_FAST);
  } catch (err) {
    await deps.cam.cancel().catch(() => undefined);
    deps.toast('Could not make a picture from the video: ' + errorText(err));
  } finally {
    video.close();
    deps.setBusy('');
  }
}

function waitFor(target: EventTarget, ok: string, fail: string | null, ms: number): Promise<boolean> {
  return new Promise((resolve, reject) => {
    const done = (v: boolean | Error) => {
      clearTimeout(timer);
      target.removeEventListener(ok, onOk);
      if (fail) target.removeEventListener(fail, onFail);
      if (v instanceof Error) reject(v);
      else resolve(v);
    };
    const onOk = () => done(true);
    const onFail = () => done(new Error(VIDEO_UNREADABLE));
    const timer = setTimeout(() => done(false), ms);
    target.addEventListener(ok, onOk);
    if (fail) target.addEventListener(fail, onFail);
  });
}

/** A video file played by the browser's own video element. */
export function videoElementSource(file: Blob): VideoSource {
  const url = URL.createObjectURL(file);
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.preload = 'auto';
  let canvas: HTMLCanvasElement | null = null;
  return {
    async open() {
      const loaded = waitFor(video, 'loadeddata', 'error', OPEN_WAIT_MS);
      video.src = url;
      if (!(await loaded)) throw new Error(VIDEO_NOT_OPENED);
      return { duration: video.duration, width: video.videoWidth, height: video.videoHeight };
    },
    async frameAt(t, w, h) {
      const seeked = waitFor(video, 'seeked', null, SEEK_WAIT_MS);
      video.currentTime = t;
      await seeked;
      if (!canvas) {
        canvas = document.createElement('canvas');
        canvas.width = w;
        canvas.height = h;
      }
      const ctx = canvas.getContext('2d');
      if (!ctx) throw new Error('frame');
      ctx.drawImage(video, 0, 0, w, h);
      const blob = await new Promise<Blob | null>((resolve) => canvas!.toBlob(resolve, 'image/jpeg', 0.92));
      if (!blob) throw new Error('frame');
      return blob.arrayBuffer();
    },
    close() {
      URL.revokeObjectURL(url);
      video.removeAttribute('src');
      video.load();
    },
  };
}
