// The small icon's pointer rules: a press and release without more than 4 px of movement is a
// click; more movement starts a native drag of the window once per press. A quick flick can
// end before any move reaches the page: a release past the threshold is a drag too (the
// shell then moves the window by the whole travel from the press).

/** The pending press: where the primary button went down (screen pixels) and whether a drag began. */
export interface Press {
  x: number;
  y: number;
  dragging: boolean;
}

/** Movement (|dx| + |dy|) up to this is still a click. */
export const CLICK_SLOP = 4;

export function pressDown(pending: Press | null, button: number, x: number, y: number): Press | null {
  return button === 0 ? { x, y, dragging: false } : pending;
}

/** The press after a move, and whether the native drag starts now. */
export function pressMove(pending: Press | null, x: number, y: number): { pending: Press | null; startDrag: boolean } {
  if (!pending || pending.dragging) return { pending, startDrag: false };
  if (!beyondSlop(pending, x, y)) return { pending, startDrag: false };
  return { pending: { ...pending, dragging: true }, startDrag: true };
}

const beyondSlop = (p: Press, x: number, y: number) => Math.abs(x - p.x) + Math.abs(y - p.y) > CLICK_SLOP;

/**
 * What a release at (x, y) does: "expand" to the main window (a click), "drag" (a flick that
 * no move reported: the drag starts now, once), or nothing. The press is cleared in every case.
 */
export function pressUp(pending: Press | null, button: number, x: number, y: number): 'expand' | 'drag' | null {
  if (button !== 0 || pending === null || pending.dragging) return null;
  return beyondSlop(pending, x, y) ? 'drag' : 'expand';
}
