import { useEffect, useRef, type KeyboardEvent, type MouseEvent } from 'react';
import { callCommand } from '../../lib/ipc';
import { currentWindow } from '../../lib/window';
import { pressDown, pressMove, pressUp, type Press } from './press';

const ignore = () => undefined;
const expand = () => void callCommand('mini_expand').catch(ignore);

/** The small round floating icon: click to open, drag to move, right click for the menu. */
export function MiniView() {
  // Held outside rendering: a press never redraws the icon.
  const pending = useRef<Press | null>(null);
  const onMouseDown = (e: MouseEvent) => {
    pending.current = pressDown(pending.current, e.button, e.screenX, e.screenY);
  };
  // Moves and the release are taken from the whole page: a quick flick leaves the button (and
  // the window) before its first move is reported, and those events then target no element.
  useEffect(() => {
    const drag = () => void currentWindow().startDragging().catch(ignore);
    const onMove = (e: globalThis.MouseEvent) => {
      const next = pressMove(pending.current, e.screenX, e.screenY);
      pending.current = next.pending;
      if (next.startDrag) drag();
    };
    const onUp = (e: globalThis.MouseEvent) => {
      const act = pressUp(pending.current, e.button, e.screenX, e.screenY);
      pending.current = null;
      if (act === 'expand') expand();
      else if (act === 'drag') drag();
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
  }, []);
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    void callCommand('mini_menu').catch(ignore);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') expand();
  };
  return (
    <div className="mini-view" data-view="mini">
      <button
        type="button"
        className="mini-icon"
        title="Tamberlyn: click to open, drag to move, right click for the menu"
        aria-label="Open Tamberlyn"
        onMouseDown={onMouseDown}
        onContextMenu={onContextMenu}
        onKeyDown={onKeyDown}
      >
        <img className="mini-mark" src="./favicon.png" alt="" width={46} height={46} draggable={false} />
      </button>
    </div>
  );
}
