// The camera view's rules that need no camera: sizes, texts and the "Stitched so far" panel.
import { errorText } from '../../lib/ipc';
import type { Push } from './cameraCommands';

export const RESOLUTIONS: Readonly<Record<string, { width: number; height: number }>> = {
  '720': { width: 1280, height: 720 },
  '1080': { width: 1920, height: 1080 },
  '2160': { width: 3840, height: 2160 },
};

export function resolutionOf(res: string): { width: number; height: number } {
  return RESOLUTIONS[res] ?? RESOLUTIONS['1080'];
}

export const HINT_START = 'Hold the camera over the start of the document, then move slowly along it';
export const HINT_GOOD = 'Good — keep moving slowly along the document';
export const HINT_LOST = 'Too fast or out of view — move back a little until it catches up';
export const HINT_STILL = 'Now move slowly along the document (any direction)';
export const LONG_IDLE_TEXT =
  'Lay the bill flat in good light. Start at the top, press Start, then move the camera slowly down (or along) it. Press Done at the end.';

/** The hint after a reply; null leaves it as it is. */
export function hintAfter(push: Push): string | null {
  switch (push) {
    case 'first':
    case 'kept':
      return HINT_GOOD;
    case 'lost':
      return HINT_LOST;
    case 'still':
      return HINT_STILL;
    default:
      return null;
  }
}

export const NOT_ALLOWED =
  "Tamberlyn isn't allowed to use the camera. Allow camera access for Tamberlyn in your device's privacy settings, then try again.";
export const NO_CAMERA = 'No camera was found on this device.';

function errorName(err: unknown): string {
  return typeof err === 'object' && err !== null && 'name' in err ? String(err.name) : '';
}

/** The text shown when the camera does not start. */
export function cameraErrorText(err: unknown, cameras?: number): string {
  const name = errorName(err);
  if (name === 'NotAllowedError' || name === 'SecurityError' || name === 'PermissionDeniedError') return NOT_ALLOWED;
  if (name === 'NotFoundError' || name === 'DevicesNotFoundError') return NO_CAMERA;
  // WebKitGTK answers a machine without any camera with a constraint error, not NotFoundError.
  if (cameras === 0 && (name === 'OverconstrainedError' || name === 'ConstraintNotSatisfiedError')) return NO_CAMERA;
  const text = err instanceof Error ? err.message : typeof err === 'string' ? err : String(err);
  return 'The camera could not start: ' + text;
}

/** "…" before the first reply, then "N frames · W × H px". */
export function statusLine(reply: { frames: number; w: number; h: number } | null): string {
  if (!reply) return '…';
  return `${reply.frames} ${reply.frames === 1 ? 'frame' : 'frames'} · ${reply.w} × ${reply.h} px`;
}

export interface Thumb {
  x: number;
  y: number;
  w: number;
  h: number;
  url: string;
}

export const THUMB_WIDTH = 160;

export function thumbHeight(frameW: number, frameH: number): number {
  return Math.round((frameH * THUMB_WIDTH) / frameW);
}

export interface PanelLayout {
  width: number;
  height: number;
  items: { left: number; top: number; width: number; height: number; url: string }[];
}

/** Thumbnails laid out at most 150 wide and 420 high, later frames over earlier ones. */
export function panelLayout(thumbs: readonly Thumb[]): PanelLayout {
  if (thumbs.length === 0) return { width: 0, height: 0, items: [] };
  const x0 = Math.min(...thumbs.map((t) => t.x));
  const y0 = Math.min(...thumbs.map((t) => t.y));
  const x1 = Math.max(...thumbs.map((t) => t.x + t.w));
  const y1 = Math.max(...thumbs.map((t) => t.y + t.h));
  const W = x1 - x0;
  const H = y1 - y0;
  const s = Math.min(150 / W, 420 / H);
  return {
    width: W * s,
    height: H * s,
    items: thumbs.map((t) => ({
      left: (t.x - x0) * s,
      top: (t.y - y0) * s,
      width: t.w * s,
      height: t.h * s,
      url: t.url,
    })),
  };
}

/** A camera listed by its label, or "Camera N" without one. */
export function deviceLabel(label: string, index: number): string {
  return label !== '' ? label : `Camera ${index + 1}`;
}

/**
 * The back end refuses a frame at the size or frame limit with these texts and keeps what
 * the session joined; what the user can do then depends on the view, which says it itself.
 */
const LIMIT_REFUSALS = ['The picture has reached its largest size', 'The session holds as many frames as it can'];

export function isLimitRefusal(err: unknown): boolean {
  const text = errorText(err);
  return LIMIT_REFUSALS.some((start) => text.startsWith(start));
}

export const KEEP_WITH_DONE = 'Press Done to keep what was joined.';

/** The camera view's text for a failed frame: at a limit, what was joined waits for Done. */
export function frameErrorText(err: unknown): string {
  const text = errorText(err);
  return isLimitRefusal(err) ? `${text} ${KEEP_WITH_DONE}` : text;
}
