// What the bar shows of a scrolling capture's latest `scroll-progress` report.

export interface ScrollProgress {
  frames: number;
  w: number;
  h: number;
  msg: string;
  auto: boolean;
}

/** The start of manual scrolling's message when the stitcher has lost its place. */
export const SLOW_DOWN = 'Scroll a little slower';

export function headLine(p: ScrollProgress | null): string {
  if (!p) return 'Starting…';
  const mode = p.auto ? 'Auto-scroll' : 'Scrolling capture';
  const frames = `${p.frames} frame${p.frames === 1 ? '' : 's'}`;
  return `${mode} · ${frames} · ${p.w} × ${p.h} px`;
}

export function isWarning(p: ScrollProgress | null): boolean {
  return p !== null && typeof p.msg === 'string' && p.msg.startsWith(SLOW_DOWN);
}
