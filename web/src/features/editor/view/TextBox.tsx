// The text box of a text edit, laid over the stage where the mark's words are drawn.
import { useEffect, useRef } from 'react';
import { DEFAULT_TEXT_SIZE, DEFAULT_WIDTH, markBox, markFont, type Mark } from '../model/marks';
import { textWidth } from '../model/measure';
import type { ViewTransform } from './viewTransform';

export interface TextEdit {
  /** The working copy; its text changes as the user types. */
  shape: Mark;
  isNew: boolean;
}

/** Where the box lies on the stage, in CSS pixels, and its font size. */
export function textBoxLayout(
  m: Mark,
  v: ViewTransform,
): { left: number; top: number; width: number; height?: number; fs: number } {
  const size = m.size ?? DEFAULT_TEXT_SIZE;
  const fs = size * v.z;
  if (m.kind === 'callout') {
    const b = markBox(m);
    const look = m.look ?? 'bubble';
    const round = look === 'oval' || look === 'cloud';
    const base = Math.max(size * 0.45, (m.width ?? DEFAULT_WIDTH) * 2) * v.z;
    const ix = base + (round ? b.w * 0.14 * v.z : 0);
    const iy = base + (round ? b.h * 0.14 * v.z : 0);
    return {
      left: v.ox + b.x * v.z + ix,
      top: v.oy + b.y * v.z + iy,
      width: Math.max(80, b.w * v.z - 2 * ix),
      height: Math.max(1.3 * fs, b.h * v.z - 2 * iy),
      fs,
    };
  }
  // As wide as the committed mark's longest line will be drawn, measured in its own font,
  // with room for the next two letters: the box grows as the words are typed and never wraps
  // them where the picture would not.
  const font = markFont(m, fs);
  const widest = Math.max(0, ...(m.text ?? '').split('\n').map((l) => textWidth(l, font)));
  return { left: v.ox + m.x1 * v.z, top: v.oy + m.y1 * v.z, width: Math.max(120, widest + 2 * fs * 0.6), fs };
}

export interface TextBoxProps {
  edit: TextEdit;
  view: ViewTransform;
  onText: (text: string) => void;
  onCommit: () => void;
  onCancel: () => void;
}

export function TextBox({ edit, view, onText, onCommit, onCancel }: TextBoxProps) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const m = edit.shape;
  const at = textBoxLayout(m, view);
  const callout = m.kind === 'callout';

  useEffect(() => {
    const el = ref.current;
    el?.focus();
    // The press that opened the box may still move the focus once it ends.
    const again = setTimeout(() => {
      if (el && document.activeElement !== el) el.focus();
    }, 0);
    return () => clearTimeout(again);
  }, []);

  const rows = Math.max(1, (m.text ?? '').split('\n').length);
  return (
    <textarea
      ref={ref}
      className={'ed-textbox' + (callout ? ' is-callout' : ' is-text')}
      data-testid="text-box"
      value={m.text ?? ''}
      placeholder={callout ? 'Type the note…' : 'Type…'}
      rows={callout ? undefined : rows}
      spellCheck={false}
      style={{
        left: at.left,
        top: at.top,
        width: at.width,
        height: at.height,
        font: markFont(m, at.fs),
        lineHeight: 1.25,
        color: callout ? (m.fill === 'solid' ? '#ffffff' : '#0B1220') : m.color,
      }}
      onChange={(e) => onText(e.target.value)}
      onBlur={onCommit}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !e.shiftKey) {
          e.preventDefault();
          onCommit();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          onCancel();
        }
      }}
    />
  );
}
