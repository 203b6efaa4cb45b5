// The style bar (the style controls of the selected mark or the active tool, or a hint) and
// the tool column.
import {
  ARROW_HEADS,
  CALLOUT_LOOKS,
  CALLOUT_NONE_LABEL,
  DASH_LABELS,
  DEFAULT_STEP_SIZE,
  DEFAULT_TEXT_SIZE,
  FILL_LABELS,
  FONTS,
  TEXT_LOOKS,
  textLook,
  type EditorStyle,
  type Mark,
} from '../model/marks';
import { PALETTE, TOOL_TABLE, isTouch, keyLabel, toolTip } from '../tools/tools';
import { EditorIcon } from './EditorIcon';
import { withKeys } from './TopBar';

const NO_COLOUR = ['blur', 'pixelate', 'spotlight'];
const NO_WIDTH = ['text', 'step', 'highlight', 'spotlight'];
const SIZED = ['text', 'step', 'callout'];
const FILLED = ['rect', 'ellipse', 'callout'];
const FONTED = ['text', 'callout', 'step'];
const DASHED = ['rect', 'ellipse', 'arrow', 'line', 'pen', 'callout'];
const NO_SHADOW = ['blur', 'pixelate', 'spotlight', 'highlight'];

export type StyleKey = keyof EditorStyle;

export interface StyleBarProps {
  kind: string | null;
  selected: Mark | null;
  style: EditorStyle;
  scale: number;
  tool: string;
  crop: { w: number; h: number } | null;
  markCount: number;
  clipCount: number;
  onStyle: (key: StyleKey, value: string | number | boolean) => void;
  onCopyMark: () => void;
  onCopyAll: () => void;
  onPaste: () => void;
  onDuplicate: () => void;
  onDelete: () => void;
}

function Segments({
  title,
  items,
  value,
  onPick,
}: {
  title: string;
  items: readonly { value: string; label: string }[];
  value: string;
  onPick: (v: string) => void;
}) {
  return (
    <div className="segmented ed-seg" role="group" title={title} aria-label={title}>
      {items.map((it) => (
        <button
          key={it.value}
          type="button"
          className={'seg' + (it.value === value ? ' is-on' : '')}
          aria-pressed={it.value === value}
          onClick={() => onPick(it.value)}
        >
          {it.label}
        </button>
      ))}
    </div>
  );
}

function Range({
  label,
  min,
  max,
  value,
  onChange,
}: {
  label: string;
  min: number;
  max: number;
  value: number;
  onChange: (v: number) => void;
}) {
  return (
    <label className="ed-range">
      <span>{label}</span>
      <input
        type="range"
        min={min}
        max={max}
        step={1}
        value={value}
        aria-label={label}
        onChange={(e) => onChange(Number(e.target.value))}
      />
      <span className="ed-range-value">{value}</span>
    </label>
  );
}

function Controls({ kind, selected, style, scale, onStyle }: StyleBarProps & { kind: string }) {
  const m = selected;
  const colour = m?.color ?? style.color;
  const width = m ? Math.round((m.width ?? 4) / scale) : style.width;
  let size = style.fontSize;
  if (m) {
    const raw = m.size ?? (m.kind === 'step' ? DEFAULT_STEP_SIZE : DEFAULT_TEXT_SIZE);
    size = Math.round((m.kind === 'step' ? raw / 1.25 : raw) / scale);
  }
  const fill = m?.fill ?? style.fill;
  const oval = m ? m.oval === true : style.oval;
  const dash = m ? (m.dash ?? 'solid') : style.dash;
  const alpha = Math.round((m ? (m.alpha ?? 1) : style.alpha) * 100);
  const shadow = m ? m.shadow === true : style.shadow;
  const bold = m ? m.bold !== false : style.bold;
  const italic = m ? m.italic === true : style.italic;
  const font = m?.font ?? style.font;
  return (
    <>
      {!NO_COLOUR.includes(kind) && (
        <div className="ed-swatches">
          {PALETTE.map((c) => (
            <button
              key={c}
              type="button"
              aria-label={`Colour ${c}`}
              className={'ed-swatch' + (c.toLowerCase() === colour.toLowerCase() ? ' is-on' : '')}
              style={{ background: c }}
              onClick={() => onStyle('color', c)}
            />
          ))}
          <input
            type="color"
            className="ed-picker"
            title="Any colour"
            aria-label="Any colour"
            value={/^#[0-9a-f]{6}$/i.test(colour) ? colour : '#000000'}
            onChange={(e) => onStyle('color', e.target.value)}
          />
        </div>
      )}
      {!NO_WIDTH.includes(kind) && (
        <Range
          label={kind === 'blur' || kind === 'pixelate' ? 'Strength' : 'Width'}
          min={1}
          max={30}
          value={width}
          onChange={(v) => onStyle('width', v)}
        />
      )}
      {SIZED.includes(kind) && (
        <Range label="Size" min={10} max={120} value={size} onChange={(v) => onStyle('fontSize', v)} />
      )}
      {FILLED.includes(kind) && (
        <Segments
          title="Fill"
          value={fill}
          onPick={(v) => onStyle('fill', v)}
          items={FILL_LABELS.map((f) =>
            kind === 'callout' && f.value === 'none' ? { ...f, label: CALLOUT_NONE_LABEL } : f,
          )}
        />
      )}
      {kind === 'spotlight' && (
        <Segments
          title="Spotlight shape"
          value={oval ? 'oval' : 'box'}
          onPick={(v) => onStyle('oval', v === 'oval')}
          items={[
            { value: 'box', label: 'Box' },
            { value: 'oval', label: 'Oval' },
          ]}
        />
      )}
      {kind === 'arrow' && (
        <select
          className="ed-select"
          title="Arrow style"
          value={m?.head ?? style.head}
          onChange={(e) => onStyle('head', e.target.value)}
        >
          {ARROW_HEADS.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
      )}
      {kind === 'callout' && (
        <select
          className="ed-select"
          title="Callout style"
          value={m?.look ?? style.callout}
          onChange={(e) => onStyle('callout', e.target.value)}
        >
          {CALLOUT_LOOKS.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
      )}
      {kind === 'text' && (
        <select
          className="ed-select"
          title="Text style"
          value={m ? textLook(m) : style.look}
          onChange={(e) => onStyle('look', e.target.value)}
        >
          {TEXT_LOOKS.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
      )}
      {FONTED.includes(kind) && (
        <>
          <select className="ed-select" title="Font" value={font} onChange={(e) => onStyle('font', e.target.value)}>
            {FONTS.map((f) => (
              <option key={f.key} value={f.key} style={{ fontFamily: f.families }}>
                {f.label}
              </option>
            ))}
          </select>
          <button
            type="button"
            className={'icon-btn ed-bold' + (bold ? ' is-on' : '')}
            title="Bold"
            aria-pressed={bold}
            onClick={() => onStyle('bold', !bold)}
          >
            B
          </button>
          <button
            type="button"
            className={'icon-btn ed-italic' + (italic ? ' is-on' : '')}
            title="Italic"
            aria-pressed={italic}
            onClick={() => onStyle('italic', !italic)}
          >
            I
          </button>
        </>
      )}
      {DASHED.includes(kind) && (
        <Segments title="Line style" items={DASH_LABELS} value={dash} onPick={(v) => onStyle('dash', v)} />
      )}
      {!NO_COLOUR.includes(kind) && (
        <Range label="Opacity" min={10} max={100} value={alpha} onChange={(v) => onStyle('alpha', v / 100)} />
      )}
      {!NO_SHADOW.includes(kind) && (
        <button
          type="button"
          className={'btn btn-sm' + (shadow ? ' is-accent' : '')}
          aria-pressed={shadow}
          onClick={() => onStyle('shadow', !shadow)}
        >
          <EditorIcon name="shadow" size={16} /> Shadow
        </button>
      )}
    </>
  );
}

export function StyleBar(p: StyleBarProps) {
  let hint: string | null = null;
  if (!p.kind) {
    if (p.tool === 'crop') {
      hint =
        'Drag the area to keep, then Apply (Enter). ' +
        (p.crop && p.crop.w > 1 ? `${Math.round(p.crop.w)} × ${Math.round(p.crop.h)} px` : '');
    } else {
      hint =
        'Pick a tool on the left to mark the picture. ' +
        (isTouch() ? 'Drag to pan; use − and + to zoom.' : 'Drag to pan, Ctrl + wheel to zoom.');
    }
  }
  return (
    <div className="ed-style" data-testid="style-bar">
      {p.kind ? <Controls {...p} kind={p.kind} /> : <span className="ed-hint">{hint}</span>}
      <span className="ed-grow" />
      {p.selected ? (
        <>
          <button
            type="button"
            className="btn btn-sm"
            title={withKeys('Copy this mark to paste on any picture', 'Ctrl+C')}
            onClick={p.onCopyMark}
          >
            <EditorIcon name="marks" size={16} /> Copy Mark
          </button>
          <button
            type="button"
            className="icon-btn"
            title={withKeys('Duplicate', 'Ctrl+D')}
            aria-label="Duplicate"
            onClick={p.onDuplicate}
          >
            <EditorIcon name="dup" />
          </button>
          <button type="button" className="icon-btn" title="Delete (Del)" aria-label="Delete" onClick={p.onDelete}>
            <EditorIcon name="trash" />
          </button>
        </>
      ) : (
        <>
          {p.markCount > 0 && (
            <button
              type="button"
              className="btn btn-sm"
              title="Copy every mark on this picture, to paste on other pictures"
              onClick={p.onCopyAll}
            >
              <EditorIcon name="marks" size={16} /> Copy All Marks
            </button>
          )}
          {p.clipCount > 0 && (
            <button
              type="button"
              className="btn btn-sm"
              title={withKeys('Paste copied marks', 'Ctrl+V')}
              onClick={p.onPaste}
            >
              <EditorIcon name="copy" size={16} /> Paste {p.clipCount === 1 ? 'Mark' : `${p.clipCount} Marks`}
            </button>
          )}
        </>
      )}
    </div>
  );
}

export function ToolColumn({ tool, onTool }: { tool: string; onTool: (id: string) => void }) {
  return (
    <nav className="ed-tools" aria-label="Tools">
      {TOOL_TABLE.map((t) => (
        <button
          key={t.id}
          type="button"
          className={'ed-tool' + (t.id === tool ? ' is-on' : '')}
          data-tool={t.id}
          title={`${t.label} (${keyLabel(t.key)})`}
          aria-label={toolTip(t)}
          aria-pressed={t.id === tool}
          onClick={() => onTool(t.id)}
        >
          <EditorIcon name={t.id} size={20} />
        </button>
      ))}
    </nav>
  );
}
