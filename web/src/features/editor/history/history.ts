// Undo and redo over immutable snapshots of the picture and its marks. Nothing here compares
// content: snapshots and bases are "the same" only as the same object.
import type { BasePicture } from '../model/base';
import type { Mark } from '../model/marks';

export interface EditorSnapshot {
  readonly base: BasePicture;
  readonly shapes: readonly Mark[];
}

export interface EditorHistory {
  /** Oldest first, at most HISTORY_LIMIT entries. */
  readonly stack: readonly EditorSnapshot[];
  /** The current entry. */
  readonly index: number;
}

/** Entries kept; each costs little beyond the marks that changed (and a canvas for picture edits). */
export const HISTORY_LIMIT = 80;

/** The history of a freshly loaded picture: its snapshot alone. */
export function newHistory(first: EditorSnapshot): EditorHistory {
  return { stack: [first], index: 0 };
}

export function currentSnapshot(h: EditorHistory | null): EditorSnapshot | null {
  return h ? h.stack[h.index] : null;
}

/**
 * Makes `s` current after the current entry: the redo entries go, then the oldest beyond the
 * limit. Without a history (no picture) nothing happens.
 */
export function pushSnapshot(h: EditorHistory | null, s: EditorSnapshot): EditorHistory | null {
  if (!h) return h;
  const stack = [...h.stack.slice(0, h.index + 1), s].slice(-HISTORY_LIMIT);
  return { stack, index: stack.length - 1 };
}

/** Pushes new marks over the current base. */
export function pushMarks(h: EditorHistory | null, shapes: readonly Mark[]): EditorHistory | null {
  const cur = currentSnapshot(h);
  return cur ? pushSnapshot(h, { base: cur.base, shapes }) : h;
}

export function canUndo(h: EditorHistory | null): boolean {
  return !!h && h.index > 0;
}

export function canRedo(h: EditorHistory | null): boolean {
  return !!h && h.index < h.stack.length - 1;
}

/** One entry back; at the first entry the same history comes back. */
export function undo(h: EditorHistory | null): EditorHistory | null {
  return h && canUndo(h) ? { stack: h.stack, index: h.index - 1 } : h;
}

/** One entry forward; at the last entry the same history comes back. */
export function redo(h: EditorHistory | null): EditorHistory | null {
  return h && canRedo(h) ? { stack: h.stack, index: h.index + 1 } : h;
}
