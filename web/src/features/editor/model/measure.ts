// Text measurement behind a seam: the page measures with one 2D context made on first use and kept
// for the page's lifetime; unit tests inject a measurer of their own.

/** Width in pixels of `text` drawn in the canvas font `font`. */
export type TextMeasurer = (text: string, font: string) => number;

let injected: TextMeasurer | null = null;
let pageContext: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null = null;

function pageMeasurer(text: string, font: string): number {
  if (!pageContext) {
    const canvas = typeof document !== 'undefined' ? document.createElement('canvas') : new OffscreenCanvas(1, 1);
    pageContext = canvas.getContext('2d');
    if (!pageContext) throw new Error('no 2D canvas to measure text with');
  }
  pageContext.font = font;
  return pageContext.measureText(text).width;
}

/**
 * Widths already measured, by font and text: every repaint re-measures the words of each text
 * mark and callout. Emptied when it grows past the limit.
 */
const widths = new Map<string, number>();
const WIDTHS_LIMIT = 4096;

/** Replaces the measurer (tests); null brings back the page's canvas. */
export function setTextMeasurer(measurer: TextMeasurer | null): void {
  injected = measurer;
  widths.clear();
}

/** The measured width of the text, or of a single blank when the text is empty. */
export function textWidth(text: string, font: string): number {
  const t = text === '' ? ' ' : text;
  const key = `${font}\n${t}`;
  let w = widths.get(key);
  if (w === undefined) {
    w = injected ? injected(t, font) : pageMeasurer(t, font);
    if (widths.size >= WIDTHS_LIMIT) widths.clear();
    widths.set(key, w);
  }
  return w;
}

/**
 * Breaks text into lines no wider than `maxWidth`. Each line-feed paragraph wraps by itself,
 * at the borders of blank runs; a word wider than the limit stands alone, unbroken, and an
 * empty paragraph gives an empty line.
 */
export function wrapText(text: string, font: string, maxWidth: number): string[] {
  const out: string[] = [];
  for (const paragraph of text.split('\n')) {
    const runs = paragraph.match(/\s+|\S+/g) ?? [];
    let line = '';
    for (const run of runs) {
      if (line !== '' && textWidth((line + run).trimEnd(), font) > maxWidth) {
        out.push(line.trimEnd());
        line = run.trimStart();
      } else {
        line += run;
      }
    }
    out.push(line.trimEnd());
  }
  return out;
}
