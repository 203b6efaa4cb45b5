// Elements that move their window: a primary press directly on an element carrying the marker
// (not on a child without it, such as a button) hands the pointer to the window system.
import { useEffect } from 'react';
import { currentWindow } from './window';

export const DRAG_REGION = 'data-drag-region';

export function startsWindowDrag(e: Pick<MouseEvent, 'button' | 'target'>): boolean {
  const t = e.target;
  return e.button === 0 && typeof Element !== 'undefined' && t instanceof Element && t.hasAttribute(DRAG_REGION);
}

function onMouseDown(e: MouseEvent): void {
  if (!startsWindowDrag(e)) return;
  e.preventDefault();
  currentWindow()
    .startDragging()
    .catch(() => undefined);
}

/** Makes the marked elements of the page move the window while the calling view is mounted. */
export function useDragRegions(): void {
  useEffect(() => {
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, []);
}
