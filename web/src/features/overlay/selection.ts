// What the overlay does with the pointer, the wheel and the keys, kept apart from the page so
// it can be driven by plain calls. The view forwards events here and draws what it reads back.
import {
  candidatesAt,
  clipToScreen,
  modeOf,
  orderGridBoxes,
  roundHalfUp,
  sameRects,
  toScreen,
  toView,
  type OverlayInfo,
  type OverlayMode,
  type Rect,
} from './geometry';

/** A press must move more than this many view pixels on one axis to become a drag. */
export const DRAG_THRESHOLD = 4;
/** A selection narrower or shorter than this (screen pixels) cancels instead. */
export const MIN_SELECTION = 4;
/** Held keys go through anyway after this long (ms) without pointer input: a count gone wrong never eats them. */
export const KEY_WAIT_MS = 1500;

/** The two final commands, as the view sends them. */
export interface Outbox {
  done(rect: Rect | null): void;
  gridsDone(page: Rect | null, grids: Rect[]): void;
}

export const HINTS = {
  gridsPage:
    'Scrolling grids, step 1 of 2: click the page (wheel = bigger / smaller part) or drag around it · Esc cancels',
  scroll: 'Click the page area to scroll-capture (wheel = bigger / smaller part), or drag a box · Esc cancels',
  region:
    'Drag a box, or click a window (wheel = bigger / smaller part) · Enter takes it · A = all screens · Esc cancels',
  gridsBoxes: (n: number) =>
    `Step 2 of 2: drag a box around every grid that scrolls (${n} so far) · Backspace removes the last · Enter starts · Esc cancels`,
};

const UNKNOWN_ORIGIN: Rect = { x: 0, y: 0, w: 0, h: 0 };

export class Selection {
  info: OverlayInfo | null = null;
  /** Inner width of the window in view pixels; 0 until the view reports it. */
  viewWidth = 0;

  mx = -1;
  my = -1;
  down: { x: number; y: number } | null = null;
  drag: Rect | null = null;
  cands: Rect[] = [];
  level = 0;
  done = false;

  page: Rect | null = null;
  boxes: Rect[] = [];

  /** Left-button presses and releases handled so far. */
  buttonsSeen = 0;
  private held: string[] = [];
  private awaited = 0;

  constructor(private readonly out: Outbox) {}

  get mode(): OverlayMode {
    return modeOf(this.info?.kind ?? '');
  }

  get origin(): Rect {
    return this.info?.origin ?? UNKNOWN_ORIGIN;
  }

  /** Screen pixels per view pixel; 1 until `overlay_info` has answered. */
  get scale(): number {
    if (!this.info || this.viewWidth <= 0) return 1;
    return this.info.origin.w / this.viewWidth;
  }

  screenPoint(v: number, u: number) {
    return toScreen(this.origin, this.scale, v, u);
  }

  currentCandidate(): Rect | null {
    if (this.cands.length === 0) return null;
    return this.cands[Math.max(0, Math.min(this.level, this.cands.length - 1))];
  }

  finishSelection(rect: Rect | null): void {
    if (this.done) return;
    this.done = true;
    this.out.done(rect && rect.w >= MIN_SELECTION && rect.h >= MIN_SELECTION ? rect : null);
  }

  finishGrids(cancel: boolean): void {
    if (this.done) return;
    this.done = true;
    if (cancel) this.out.gridsDone(null, []);
    else this.out.gridsDone(this.page, [...this.boxes]);
  }

  addGridRect(rect: Rect): void {
    if (!this.page) {
      this.page = rect;
      this.cands = [];
    } else {
      this.boxes.push(rect);
    }
  }

  /** Any failure while loading ends the capture, in every mode. */
  loadFailed(): void {
    this.finishSelection(null);
  }

  move(x: number, y: number): void {
    this.mx = x;
    this.my = y;
    if (this.down) {
      const r = spanOf(this.down, x, y);
      if (this.drag || r.w > DRAG_THRESHOLD || r.h > DRAG_THRESHOLD) this.drag = r;
      return;
    }
    const next =
      this.mode === 'grids' && this.page ? [] : candidatesAt(this.info?.windows ?? [], this.screenPoint(x, y));
    if (sameRects(next, this.cands)) return;
    this.cands = next;
    this.level = this.mode === 'region' ? next.length - 1 : 0;
  }

  wheel(deltaY: number): void {
    if (this.cands.length === 0) return;
    const step = deltaY > 0 ? 1 : -1;
    this.level = Math.max(0, Math.min(this.cands.length - 1, this.level + step));
  }

  /** Answers whether the view should capture the pointer. */
  press(button: number, x: number, y: number): boolean {
    if (button !== 0) {
      this.cancel();
      return false;
    }
    this.down = { x, y };
    this.drag = null;
    return true;
  }

  release(): void {
    this.down = null;
    const drag = this.drag;
    this.drag = null;
    if (drag && drag.w > DRAG_THRESHOLD && drag.h > DRAG_THRESHOLD) {
      const a = this.screenPoint(drag.x, drag.y);
      const b = this.screenPoint(drag.x + drag.w, drag.y + drag.h);
      this.take({ x: a.x, y: a.y, w: b.x - a.x, h: b.y - a.y });
      return;
    }
    const cand = this.currentCandidate();
    if (cand) this.take(clipToScreen(this.origin, cand));
  }

  /** Answers whether the key was one of the overlay's. */
  key(key: string): boolean {
    const grids = this.mode === 'grids';
    switch (key) {
      case 'Escape':
        this.cancel();
        return true;
      case 'Backspace':
        if (!grids) return false;
        if (this.boxes.length > 0) this.boxes.pop();
        else this.page = null;
        return true;
      case 'Enter': {
        if (grids) {
          if (this.page) this.finishGrids(false);
          return true;
        }
        const cand = this.currentCandidate();
        if (cand) this.finishSelection(clipToScreen(this.origin, cand));
        return true;
      }
      case 'a':
      case 'A':
        if (grids) return false;
        if (this.info) this.finishSelection(this.info.origin);
        return true;
      default:
        return false;
    }
  }

  /**
   * A key in its place among the left-button presses and releases. The web view hands keys on
   * ahead of pointer events it still queues for a busy page, so a box released before Enter
   * could come after it; `sent` is how many presses and releases the shell had handed on when
   * the key came, and the key waits until as many are handled. Answers whether the key is taken.
   */
  keyInOrder(key: string, sent: number): boolean {
    if (this.held.length === 0 && sent <= this.buttonsSeen) return this.key(key);
    this.held.push(key);
    this.awaited = Math.max(this.awaited, sent);
    return true;
  }

  get holding(): boolean {
    return this.held.length > 0;
  }

  /** A pointer button handled; keys that waited for it go through. */
  buttonSeen(button: number): void {
    if (button === 0) this.buttonsSeen++;
    if (this.held.length > 0 && this.buttonsSeen >= this.awaited) this.letKeysThrough();
  }

  /** The held keys, in the order they came; the buttons they waited for count as seen from now on. */
  letKeysThrough(): void {
    this.buttonsSeen = Math.max(this.buttonsSeen, this.awaited);
    const keys = this.held;
    this.held = [];
    for (const k of keys) this.key(k);
  }

  cancel(): void {
    if (this.mode === 'grids') this.finishGrids(true);
    else this.finishSelection(null);
  }

  private take(rect: Rect): void {
    if (this.mode === 'grids') this.addGridRect(rect);
    else this.finishSelection(rect);
  }

  /** The rectangle to show as chosen, in view pixels: the drag, else the candidate on screen. */
  shownRect(): { rect: Rect; dragging: boolean } | null {
    if (this.drag) return { rect: this.drag, dragging: true };
    const cand = this.currentCandidate();
    if (!cand) return null;
    const clipped = clipToScreen(this.origin, cand);
    if (clipped.w <= 0 || clipped.h <= 0) return null;
    return { rect: toView(this.origin, this.scale, clipped), dragging: false };
  }

  hint(): string {
    switch (this.mode) {
      case 'grids':
        return this.page ? HINTS.gridsBoxes(this.boxes.length) : HINTS.gridsPage;
      case 'scroll':
        return HINTS.scroll;
      default:
        return HINTS.region;
    }
  }

  /** The size label of a shown rectangle, in screen pixels. */
  sizeLabel(r: Rect): string {
    return `${roundHalfUp(r.w * this.scale)} × ${roundHalfUp(r.h * this.scale)}`;
  }

  /** The boxes in capture order, each with its number as shown. */
  numberedBoxes(): { box: Rect; n: number }[] {
    return orderGridBoxes(this.boxes).map((i, k) => ({ box: this.boxes[i], n: k + 1 }));
  }
}

function spanOf(from: { x: number; y: number }, x: number, y: number): Rect {
  return { x: Math.min(from.x, x), y: Math.min(from.y, y), w: Math.abs(x - from.x), h: Math.abs(y - from.y) };
}
