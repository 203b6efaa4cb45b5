// The small icon's pointer rules: a press and release without more than 4 px of movement is a
// click; more movement starts a native drag of the window once per press.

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
  if (Math.abs(x - pending.x) + Math.abs(y - pending.y) <= CLICK_SLOP) return { pending, startDrag: false };
  return { pending: { ...pending, dragging: true }, startDrag: true };
}

/** Whether a release expands to the main window; the press is cleared in every case. */
export function pressUp(pending: Press | null, button: number): boolean {
  return button === 0 && pending !== null && !pending.dragging;
}
