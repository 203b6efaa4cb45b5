// The stored form of a picture's marks (a library item's project.json):
// {"v":1,"w":W,"h":H,"shapes":[mark, ...]}, marks in drawing order, absent fields left out.
import { MARK_FIELDS, type Mark } from './marks';

export interface EditorProject {
  v: 1;
  w: number;
  h: number;
  shapes: Mark[];
}

/**
 * A copy of the mark with its known fields in the record's order and absent ones left out;
 * fields this version does not know follow them, unchanged.
 */
export function orderedMark(m: Mark): Mark {
  const src = m as unknown as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const k of MARK_FIELDS) if (src[k] !== undefined) out[k] = src[k];
  for (const k of Object.keys(src)) if (!(k in out) && src[k] !== undefined) out[k] = src[k];
  return out as unknown as Mark;
}

/** The project of a base picture of w × h and its marks. */
export function makeProject(w: number, h: number, shapes: readonly Mark[]): EditorProject {
  return { v: 1, w: Math.round(w), h: Math.round(h), shapes: shapes.map(orderedMark) };
}

/** The project text handed to the library. */
export function projectText(w: number, h: number, shapes: readonly Mark[]): string {
  return JSON.stringify(makeProject(w, h, shapes));
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Whether a stored value can stand as a mark: an object with a kind, a numeric id and points. */
export function usableMark(v: unknown): v is Mark {
  if (!isObject(v)) return false;
  if (typeof v.kind !== 'string') return false;
  return ['id', 'x1', 'y1', 'x2', 'y2'].every((k) => typeof v[k] === 'number' && Number.isFinite(v[k]));
}

const NUMBER_FIELDS = ['n', 'width', 'size', 'alpha', 'bx', 'by', 'tx', 'ty'];
const STRING_FIELDS = ['text', 'color', 'fill', 'dash', 'head', 'look', 'font'];
const BOOLEAN_FIELDS = ['shadow', 'bold', 'italic', 'oval'];

/**
 * The mark with known optional fields of the wrong type left out, so that they take their
 * defaults instead of breaking drawing or moving (a `pts` that is not a list of numbers, say).
 * Fields this version does not know are kept.
 */
export function sanitizeMark(m: Mark): Mark {
  const src = m as unknown as Record<string, unknown>;
  const out: Record<string, unknown> = { ...src };
  for (const k of NUMBER_FIELDS)
    if (k in out && !(typeof out[k] === 'number' && Number.isFinite(out[k]))) delete out[k];
  for (const k of STRING_FIELDS) if (k in out && typeof out[k] !== 'string') delete out[k];
  for (const k of BOOLEAN_FIELDS) if (k in out && typeof out[k] !== 'boolean') delete out[k];
  if ('pts' in out && !(Array.isArray(out.pts) && out.pts.every((v) => typeof v === 'number' && Number.isFinite(v))))
    delete out.pts;
  return out as unknown as Mark;
}

/**
 * The marks of a stored project text, as stored and in their order. No text, text that is not
 * JSON, or an absent or non-list "shapes" give no marks; "v", "w" and "h" are not consulted.
 * Entries that are not marks (no numeric id or points, no kind) are left out: nothing could
 * draw or select them, and they would break the ids of new marks. Known fields of the wrong
 * type are dropped (`sanitizeMark`).
 */
export function loadProject(text: string | null | undefined): Mark[] {
  if (!text) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!isObject(parsed) || !Array.isArray(parsed.shapes)) return [];
  return parsed.shapes.filter(usableMark).map(sanitizeMark);
}
