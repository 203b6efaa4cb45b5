// The annotation record and its geometry. Marks are plain records in picture pixels (origin top
// left, y downwards, floats as the pointer gave them); every function here returns a new value
// and never changes its argument.
import { textWidth, wrapText } from './measure';

export const MARK_KINDS = [
  'rect',
  'ellipse',
  'arrow',
  'line',
  'pen',
  'highlight',
  'text',
  'callout',
  'step',
  'spotlight',
  'blur',
  'pixelate',
] as const;
export type MarkKind = (typeof MARK_KINDS)[number];

/** Kinds given by two opposite corners of a rectangle. */
export const BOX_KINDS: readonly string[] = ['rect', 'ellipse', 'highlight', 'blur', 'pixelate', 'spotlight'];
/** Kinds drawn from the base picture's pixels, beneath every other mark. */
export const EFFECT_KINDS: readonly string[] = ['blur', 'pixelate'];

export type Fill = 'none' | 'soft' | 'solid';
export type Dash = 'solid' | 'dash' | 'dot';

/**
 * One annotation. `kind` stays a plain string: a stored mark of an unknown kind is carried
 * through every operation, draws nothing and is hit within its box.
 */
export interface Mark {
  id: number;
  kind: MarkKind | string;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  text?: string;
  n?: number;
  pts?: number[];
  color?: string;
  width?: number;
  fill?: Fill | string;
  shadow?: boolean;
  size?: number;
  dash?: Dash | string;
  alpha?: number;
  head?: string;
  look?: string;
  font?: string;
  bold?: boolean;
  italic?: boolean;
  oval?: boolean;
  bx?: number;
  by?: number;
  tx?: number;
  ty?: number;
}

/** The order in which a new mark holds its fields; the project text writes them in this order. */
export const MARK_FIELDS = [
  'id',
  'kind',
  'x1',
  'y1',
  'x2',
  'y2',
  'text',
  'n',
  'pts',
  'color',
  'width',
  'fill',
  'shadow',
  'size',
  'dash',
  'alpha',
  'head',
  'look',
  'font',
  'bold',
  'italic',
  'oval',
  'bx',
  'by',
  'tx',
  'ty',
] as const;

export interface Choice {
  value: string;
  label: string;
}

export const ARROW_HEADS: readonly Choice[] = [
  { value: 'standard', label: 'Standard' },
  { value: 'open', label: 'Open' },
  { value: 'double', label: 'Two Heads' },
  { value: 'curved', label: 'Curved' },
  { value: 'block', label: 'Block' },
  { value: 'dot', label: 'Dot Start' },
];

export const TEXT_LOOKS: readonly Choice[] = [
  { value: 'plain', label: 'Plain' },
  { value: 'label', label: 'Label' },
  { value: 'badge', label: 'Badge' },
  { value: 'outline', label: 'Outline' },
  { value: 'marker', label: 'Marker' },
  { value: 'note', label: 'Note' },
];

export const CALLOUT_LOOKS: readonly Choice[] = [
  { value: 'bubble', label: 'Speech Bubble' },
  { value: 'box', label: 'Box' },
  { value: 'oval', label: 'Oval' },
  { value: 'cloud', label: 'Thought Cloud' },
  { value: 'line', label: 'Leader Line' },
  { value: 'note', label: 'Sticky Note' },
];

export interface FontChoice {
  key: string;
  label: string;
  /** The family list of the canvas font, most preferred first. */
  families: string;
}

export const FONTS: readonly FontChoice[] = [
  { key: 'sans', label: 'Sans', families: '"Segoe UI Variable Display", "Segoe UI", Roboto, system-ui, sans-serif' },
  { key: 'serif', label: 'Serif', families: 'Georgia, "Times New Roman", "Noto Serif", serif' },
  { key: 'mono', label: 'Mono', families: '"Cascadia Code", Consolas, "SF Mono", "Roboto Mono", monospace' },
  {
    key: 'hand',
    label: 'Handwriting',
    families: '"Segoe Print", "Bradley Hand", "Noteworthy", "Comic Sans MS", cursive',
  },
  { key: 'display', label: 'Bold Display', families: 'Impact, "Arial Black", "Helvetica Neue", sans-serif' },
];

/** Style bar labels of the fill; callouts call "none" "White". */
export const FILL_LABELS: readonly Choice[] = [
  { value: 'none', label: 'Outline' },
  { value: 'soft', label: 'Tinted' },
  { value: 'solid', label: 'Filled' },
];
export const CALLOUT_NONE_LABEL = 'White';

export const DASH_LABELS: readonly Choice[] = [
  { value: 'solid', label: 'Solid' },
  { value: 'dash', label: 'Dashed' },
  { value: 'dot', label: 'Dotted' },
];

/** Text and callout font size, and step diameter, when a mark has none. */
export const DEFAULT_TEXT_SIZE = 28;
export const DEFAULT_STEP_SIZE = 34;
/** Line width used when a stored mark carries none (the editor always sets one). */
export const DEFAULT_WIDTH = 4;

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Point {
  x: number;
  y: number;
}

/** Size factor of new marks, so they stay visible on large pictures. */
export function markScale(w: number, h: number): number {
  return Math.max(1, Math.round(Math.min(w, h) / 900));
}

/** The `editor` settings group as new marks read it. */
export interface EditorStyle {
  color: string;
  width: number;
  fill: string;
  shadow: boolean;
  fontSize: number;
  oval: boolean;
  dash: string;
  alpha: number;
  head: string;
  look: string;
  callout: string;
  font: string;
  bold: boolean;
  italic: boolean;
}

export const DEFAULT_EDITOR_STYLE: EditorStyle = {
  color: '#ef4444',
  width: 4,
  fill: 'none',
  shadow: true,
  fontSize: 28,
  oval: false,
  dash: 'solid',
  alpha: 1,
  head: 'standard',
  look: 'plain',
  callout: 'bubble',
  font: 'sans',
  bold: true,
  italic: false,
};

/** Reads the settings group, taking the default for every key that is absent or of the wrong type. */
export function editorStyle(group: Record<string, unknown> | undefined): EditorStyle {
  const out: Record<string, unknown> = { ...DEFAULT_EDITOR_STYLE };
  for (const [k, v] of Object.entries(DEFAULT_EDITOR_STYLE)) {
    const got = group?.[k];
    if (typeof got === typeof v && (typeof got !== 'number' || Number.isFinite(got))) out[k] = got;
  }
  return out as unknown as EditorStyle;
}

/** The style fields of a new mark, in the record's field order. */
export type MarkStyle = Pick<
  Mark,
  | 'color'
  | 'width'
  | 'fill'
  | 'shadow'
  | 'size'
  | 'dash'
  | 'alpha'
  | 'head'
  | 'look'
  | 'font'
  | 'bold'
  | 'italic'
  | 'oval'
>;

export function newMarkStyle(kind: string, style: EditorStyle, scale: number): MarkStyle {
  const out: MarkStyle = {
    color: style.color,
    width: style.width * scale,
    fill: style.fill,
    shadow: style.shadow,
    size: kind === 'step' ? Math.max(28, style.fontSize * 1.25) * scale : style.fontSize * scale,
    dash: style.dash,
    alpha: style.alpha,
  };
  if (kind === 'arrow') out.head = style.head;
  if (kind === 'text') out.look = style.look;
  if (kind === 'callout') out.look = style.callout;
  out.font = style.font;
  out.bold = style.bold;
  out.italic = style.italic;
  if (kind === 'spotlight') out.oval = style.oval;
  return out;
}

/**
 * Applies one changed setting of the style bar to the selected mark: `head` only to arrows,
 * `look` only to text marks, `callout` only to callouts (as their look); the result is fitted.
 */
export function restyleMark(mark: Mark, key: keyof EditorStyle, style: EditorStyle, scale: number): Mark {
  const fresh = newMarkStyle(mark.kind, style, scale);
  let out: Mark = mark;
  switch (key) {
    case 'head':
      if (mark.kind === 'arrow') out = { ...mark, head: style.head };
      break;
    case 'look':
      if (mark.kind === 'text') out = { ...mark, look: style.look };
      break;
    case 'callout':
      if (mark.kind === 'callout') out = { ...mark, look: style.callout };
      break;
    case 'oval':
      out = { ...mark, oval: style.oval };
      break;
    case 'fontSize':
      out = { ...mark, size: fresh.size };
      break;
    default:
      out = { ...mark, [key]: fresh[key as keyof MarkStyle] };
  }
  return fitCallout(out);
}

/** The rectangle of the two points. */
export function markBox(m: Mark): Rect {
  return { x: Math.min(m.x1, m.x2), y: Math.min(m.y1, m.y2), w: Math.abs(m.x2 - m.x1), h: Math.abs(m.y2 - m.y1) };
}

function fontFamilies(key: string | undefined): string {
  return (FONTS.find((f) => f.key === key) ?? FONTS[0]).families;
}

/** The canvas font text of a mark at a pixel size; an absent `bold` gives weight 600. */
export function markFont(m: Mark, px: number): string {
  const weight = m.bold === true ? 800 : m.bold === false ? 400 : 600;
  return `${m.italic === true ? 'italic ' : ''}${weight} ${Math.max(1, px)}px ${fontFamilies(m.font)}`;
}

/** A text mark's look; without one its fill decides. */
export function textLook(m: Mark): string {
  if (m.look !== undefined) return m.look;
  return m.fill === 'solid' ? 'badge' : m.fill === 'soft' ? 'label' : 'plain';
}

/** Padding between a text mark's box and its letters. */
export function textInset(look: string, size: number): number {
  switch (look) {
    case 'marker':
      return 0.18 * size;
    case 'note':
      return 0.6 * size;
    case 'label':
    case 'badge':
      return 0.35 * size;
    default:
      return 0;
  }
}

/** Line height of text marks as a multiple of their size. */
export const TEXT_LINE = 1.25;

export function textLines(m: Mark): string[] {
  return (m.text ?? '').split('\n');
}

/** The box a text mark covers: its lines unwrapped, grown by the look's inset. */
export function textBox(m: Mark): Rect {
  const s = m.size ?? DEFAULT_TEXT_SIZE;
  const font = markFont(m, s);
  const lines = (m.text === undefined || m.text === '' ? ' ' : m.text).split('\n');
  const width = Math.max(...lines.map((l) => textWidth(l, font)));
  const p = textInset(textLook(m), s);
  return { x: m.x1 - p, y: m.y1 - p, w: width + 2 * p, h: lines.length * s * TEXT_LINE + 2 * p };
}

export function stepRadius(m: Mark): number {
  return (m.size ?? DEFAULT_STEP_SIZE) / 2;
}

/** The tip of a callout's tail: its own, or a quarter of the width from the left, below the box. */
export function calloutTail(m: Mark): Point {
  if (m.tx !== undefined && m.ty !== undefined) return { x: m.tx, y: m.ty };
  const b = markBox(m);
  return { x: b.x + 0.25 * b.w, y: b.y + b.h + Math.max(36, 0.55 * b.h) };
}

export interface CalloutTextArea {
  /** Font size. */
  size: number;
  /** Oval and cloud looks keep their words inside the ellipse. */
  elliptic: boolean;
  inset: number;
  wrapWidth: number;
  lineHeight: number;
}

export function calloutTextArea(m: Mark): CalloutTextArea {
  const s = m.size ?? DEFAULT_TEXT_SIZE;
  const look = m.look ?? 'bubble';
  const elliptic = look === 'oval' || look === 'cloud';
  const inset = Math.max(0.45 * s, 2 * (m.width ?? DEFAULT_WIDTH));
  const b = markBox(m);
  const wrapWidth = Math.max(10, (elliptic ? 0.72 * b.w : b.w) - 2 * inset);
  return { size: s, elliptic, inset, wrapWidth, lineHeight: 1.22 * s };
}

/** A callout's words wrapped to its box, with their line height. */
export function calloutLines(m: Mark): { lines: string[]; lineHeight: number } {
  const area = calloutTextArea(m);
  return { lines: wrapText(m.text ?? '', markFont(m, area.size), area.wrapWidth), lineHeight: area.lineHeight };
}

/** Grows a callout's box downwards until its wrapped words fit; never narrows or shrinks it. */
export function fitCallout(m: Mark): Mark {
  if (m.kind !== 'callout') return m;
  const area = calloutTextArea(m);
  const { lines } = calloutLines(m);
  const plain = lines.length * area.lineHeight + 2 * area.inset;
  const needed = area.elliptic ? plain / 0.72 : plain;
  const b = markBox(m);
  if (b.h >= needed) return m;
  return { ...m, x1: b.x, y1: b.y, x2: b.x + b.w, y2: b.y + needed };
}

/** The rectangle a mark covers, for selection, handles and hit testing. */
export function markBounds(m: Mark): Rect {
  switch (m.kind) {
    case 'text':
      return textBox(m);
    case 'callout': {
      const b = markBox(m);
      const t = calloutTail(m);
      const x = Math.min(b.x, t.x);
      const y = Math.min(b.y, t.y);
      return { x, y, w: Math.max(b.x + b.w, t.x) - x, h: Math.max(b.y + b.h, t.y) - y };
    }
    case 'step': {
      const r = stepRadius(m);
      return { x: m.x1 - r, y: m.y1 - r, w: 2 * r, h: 2 * r };
    }
    case 'pen': {
      const pts = m.pts ?? [];
      if (pts.length < 2) return markBox(m);
      let x0 = Infinity,
        y0 = Infinity,
        x1 = -Infinity,
        y1 = -Infinity;
      for (let i = 0; i + 1 < pts.length; i += 2) {
        x0 = Math.min(x0, pts[i]);
        x1 = Math.max(x1, pts[i]);
        y0 = Math.min(y0, pts[i + 1]);
        y1 = Math.max(y1, pts[i + 1]);
      }
      return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
    }
    default:
      return markBox(m);
  }
}

/** Moves every point of a mark; optional points that are absent stay absent. */
export function moveMark(m: Mark, dx: number, dy: number): Mark {
  const out: Mark = { ...m, x1: m.x1 + dx, y1: m.y1 + dy, x2: m.x2 + dx, y2: m.y2 + dy };
  if (m.pts) out.pts = m.pts.map((v, i) => v + (i % 2 === 0 ? dx : dy));
  if (m.bx !== undefined) out.bx = m.bx + dx;
  if (m.by !== undefined) out.by = m.by + dy;
  if (m.tx !== undefined) out.tx = m.tx + dx;
  if (m.ty !== undefined) out.ty = m.ty + dy;
  return out;
}

/** The number of the next step: one above the largest on the picture (absent numbers count 0). */
export function nextStepNumber(marks: readonly Mark[]): number {
  let top = 0;
  for (const m of marks) if (m.kind === 'step') top = Math.max(top, m.n ?? 0);
  return top + 1;
}

/** The first id for new marks on a picture that holds these marks. */
export function nextMarkId(marks: readonly Mark[]): number {
  let top = 0;
  for (const m of marks) if (Number.isFinite(m.id)) top = Math.max(top, m.id);
  return Math.max(1, top + 1);
}

/**
 * A new mark at the press point (x, y): both points there, the kind's own fields, then the style.
 * Text starts empty, a step takes the next number, a pen stroke starts with the press point.
 */
export function createMark(
  kind: string,
  id: number,
  x: number,
  y: number,
  style: MarkStyle,
  marks: readonly Mark[] = [],
): Mark {
  const m: Mark = { id, kind, x1: x, y1: y, x2: x, y2: y };
  if (kind === 'text' || kind === 'callout') m.text = '';
  if (kind === 'step') m.n = nextStepNumber(marks);
  if (kind === 'pen') m.pts = [x, y];
  return { ...m, ...style };
}

/** Callouts drawn smaller than this (a click) get the default box. */
const CALLOUT_MIN_W = 24;
const CALLOUT_MIN_H = 16;

/**
 * A callout as it is stored on release: corners normalised, and a box too small for words
 * replaced by one 300 × 120 (times the mark scale) from the press point.
 */
export function releaseCallout(m: Mark, scale: number): Mark {
  const b = markBox(m);
  if (b.w < CALLOUT_MIN_W || b.h < CALLOUT_MIN_H) {
    return { ...m, x2: m.x1 + 300 * scale, y2: m.y1 + 120 * scale };
  }
  return { ...m, x1: b.x, y1: b.y, x2: b.x + b.w, y2: b.y + b.h };
}

/** Whether a freshly drawn mark is too small to keep (pen, box kinds, arrows and lines). */
export function tooSmallToKeep(m: Mark): boolean {
  if (m.kind === 'pen') return (m.pts?.length ?? 0) < 4;
  if (BOX_KINDS.includes(m.kind)) {
    const b = markBox(m);
    return b.w < 3 || b.h < 3;
  }
  if (m.kind === 'arrow' || m.kind === 'line') return Math.hypot(m.x2 - m.x1, m.y2 - m.y1) < 3;
  return false;
}

/** Typed text as it is committed: trailing blanks and line feeds removed. */
export function committedText(text: string): string {
  return text.replace(/\s+$/, '');
}
