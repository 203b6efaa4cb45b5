// The marks clipboard: one web storage entry shared by every window and kept across restarts,
// so marks copied from one picture can be pasted onto another.
import { markScale, type Mark } from '../model/marks';
import { orderedMark, sanitizeMark, usableMark } from '../model/project';
import { mapMarks } from '../picture/transforms';
import { keyLabel } from './tools';

export const MARKS_CLIPBOARD_KEY = 'tamberlyn.marks';

/** The copied marks with the size of the picture they came from (a project without "v"). */
export interface MarksClipboard {
  w: number;
  h: number;
  shapes: Mark[];
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The clipboard, or null when the entry is absent, damaged or holds no marks (silently). */
export function readMarksClipboard(storage: Pick<Storage, 'getItem'> | null): MarksClipboard | null {
  let text: string | null;
  try {
    text = storage?.getItem(MARKS_CLIPBOARD_KEY) ?? null;
  } catch {
    return null;
  }
  if (!text) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(parsed) || !Array.isArray(parsed.shapes)) return null;
  const { w, h } = parsed;
  // Sizes that are not positive numbers would throw the pasted marks to infinity.
  if (
    typeof w !== 'number' ||
    typeof h !== 'number' ||
    !(w > 0) ||
    !(h > 0) ||
    !Number.isFinite(w) ||
    !Number.isFinite(h)
  )
    return null;
  const shapes = parsed.shapes.filter(usableMark).map(sanitizeMark);
  return shapes.length === 0 ? null : { w, h, shapes };
}

/** Number of marks on the clipboard (0 when it does not count). */
export function clipboardCount(storage: Pick<Storage, 'getItem'> | null): number {
  return readMarksClipboard(storage)?.shapes.length ?? 0;
}

export interface CopyResult {
  notice: string;
  /** The clipboard's new mark count; null when the clipboard was left as it was. */
  count: number | null;
}

/**
 * Copies every mark (`all`, or nothing selected) or the selected one onto the clipboard with
 * the base picture's size, and words the notice.
 */
export function copyMarks(
  storage: Pick<Storage, 'setItem'> | null,
  marks: readonly Mark[],
  selectedId: number | null,
  all: boolean,
  w: number,
  h: number,
): CopyResult {
  const selected = selectedId === null ? undefined : marks.find((m) => m.id === selectedId);
  const chosen = all || !selected ? [...marks] : [selected];
  if (chosen.length === 0) return { notice: 'There are no marks on this picture yet.', count: null };
  const entry: MarksClipboard = { w, h, shapes: chosen.map(orderedMark) };
  try {
    if (!storage) throw new Error('the web storage is not available');
    storage.setItem(MARKS_CLIPBOARD_KEY, JSON.stringify(entry));
  } catch (err) {
    // A full or blocked storage keeps the old clipboard; say so rather than claim a copy.
    return { notice: `Error: ${err instanceof Error ? err.message : String(err)}`, count: null };
  }
  const key = keyLabel('Ctrl+V');
  const notice =
    chosen.length === 1
      ? `Mark copied. Paste it on any picture with ${key}.`
      : `${chosen.length} marks copied. Paste them on any picture with ${key}.`;
  return { notice, count: chosen.length };
}

export interface PasteResult {
  /** The picture's marks with the pasted ones on top. */
  shapes: Mark[];
  pasted: Mark[];
  /** The id counter after the paste. */
  nextId: number;
  /** The pasted mark when exactly one was pasted; else null. */
  selectedId: number | null;
}

/**
 * Pastes the clipboard onto a W × H picture: positions follow the picture's proportions in each
 * direction, widths and sizes the ratio of the shorter sides; onto a picture of the copied size
 * the marks land 16 × mark scale to the right and below. New ids; steps numbered on.
 */
export function pasteMarks(
  clip: MarksClipboard,
  marks: readonly Mark[],
  W: number,
  H: number,
  nextId: number,
): PasteResult {
  const cw = clip.w;
  const ch = clip.h;
  const same = cw === W && ch === H;
  const fx = W / cw;
  const fy = H / ch;
  const k = Math.min(W, H) / Math.max(1, Math.min(cw, ch));
  const o = same ? 16 * markScale(W, H) : 0;
  const mapped = mapMarks(clip.shapes, (x, y) => ({ x: x * fx + o, y: y * fy + o }), k);
  let step = 0;
  for (const m of marks) if (m.kind === 'step') step = Math.max(step, m.n ?? 0);
  let id = nextId;
  const pasted = mapped.map((m) => {
    const out: Mark = { ...m, id: id++ };
    if (m.kind === 'step') out.n = ++step;
    return out;
  });
  return { shapes: [...marks, ...pasted], pasted, nextId: id, selectedId: pasted.length === 1 ? pasted[0].id : null };
}
