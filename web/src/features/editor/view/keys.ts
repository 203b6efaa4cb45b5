// The editor's keyboard shortcuts as one table: a key press and the editor's state in, the
// action out. The view carries the action out.
import { toolForKey } from '../tools/tools';

export type KeyAction =
  | { type: 'space' }
  | { type: 'undo' }
  | { type: 'redo' }
  | { type: 'saveDialog' }
  | { type: 'quickSave' }
  | { type: 'copyMark' }
  | { type: 'copyPicture' }
  | { type: 'paste' }
  | { type: 'duplicate' }
  | { type: 'delete' }
  | { type: 'clearCrop' }
  | { type: 'clearSelection' }
  | { type: 'applyCrop' }
  | { type: 'fit'; mode: 'fit' | '100' }
  | { type: 'zoom'; factor: number }
  | { type: 'nudge'; dx: number; dy: number }
  | { type: 'tool'; id: string };

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export interface KeyState {
  hasSelection: boolean;
  hasCrop: boolean;
  /** Marks waiting in the marks clipboard. */
  canPaste: boolean;
}

export interface KeyOutcome {
  action: KeyAction;
  preventDefault: boolean;
}

const ARROWS: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

/** The first matching row of the key table, or null when the key means nothing here. */
export function editorKey(e: KeyPress, st: KeyState, scale = 1): KeyOutcome | null {
  const ctrl = e.ctrlKey || e.metaKey;
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const act = (action: KeyAction, preventDefault: boolean): KeyOutcome => ({ action, preventDefault });
  if (e.code === 'Space') return act({ type: 'space' }, true);
  if (ctrl && k === 'z') return act({ type: e.shiftKey ? 'redo' : 'undo' }, true);
  if (ctrl && k === 'y') return act({ type: 'redo' }, true);
  if (ctrl && k === 's') return act({ type: e.shiftKey ? 'saveDialog' : 'quickSave' }, true);
  if (ctrl && k === 'c') return act({ type: st.hasSelection ? 'copyMark' : 'copyPicture' }, true);
  if (ctrl && k === 'v') return st.canPaste ? act({ type: 'paste' }, true) : null;
  if (ctrl && k === 'd') return act({ type: 'duplicate' }, true);
  if (e.key === 'Delete' || e.key === 'Backspace') return act({ type: 'delete' }, false);
  if (e.key === 'Escape') return act({ type: st.hasCrop ? 'clearCrop' : 'clearSelection' }, false);
  if (e.key === 'Enter' && st.hasCrop) return act({ type: 'applyCrop' }, false);
  if (e.key === '0') return act({ type: 'fit', mode: 'fit' }, false);
  if (e.key === '1') return act({ type: 'fit', mode: '100' }, false);
  if (e.key === '+' || e.key === '=') return act({ type: 'zoom', factor: 1.25 }, false);
  if (e.key === '-') return act({ type: 'zoom', factor: 0.8 }, false);
  const arrow = ARROWS[e.key];
  if (arrow && st.hasSelection) {
    const step = (e.shiftKey ? 10 : 1) * scale;
    return act({ type: 'nudge', dx: arrow[0] * step, dy: arrow[1] * step }, true);
  }
  if (!ctrl && !e.altKey && e.key.length === 1) {
    const tool = toolForKey(e.key);
    if (tool) return act({ type: 'tool', id: tool.id }, false);
  }
  return null;
}

/**
 * Key presses in these elements belong to them, not to the editor: text fields, lists and the
 * style bar's sliders and colour picker (an arrow there moves the slider, not the mark).
 */
export function typingTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') {
    const type = (el as HTMLInputElement).type;
    return !['button', 'checkbox', 'radio', 'submit', 'reset'].includes(type);
  }
  return el.isContentEditable === true || el.getAttribute('role') === 'listbox';
}
