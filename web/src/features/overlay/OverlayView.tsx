/** The selection overlay over the frozen screen: drag a box or click a window. */
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useReducer,
  useRef,
  useState,
  type PointerEvent,
  type WheelEvent,
} from 'react';
import { flushSync } from 'react-dom';
import { canvasOfPixels, frameHandedOver, pixelPipe } from '../../lib/pixels';
import { schemeUrl } from '../../lib/scheme';
import { currentWindow } from '../../lib/window';
import { overlayDone, overlayGridsDone, overlayInfo } from './api';
import {
  CROSSHAIR,
  DIM,
  GOLD,
  MAGNIFIER_SIZE,
  OverlayPainter,
  partToPaint,
  type OverlayElements,
  type Part,
} from './draw';
import { KEY_WAIT_MS, Selection } from './selection';
import './overlay.css';

/** How many left-button presses and releases the shell has handed to this page (none without a shell). */
function buttonsSent(): number {
  return (window as Window & { __zephranButtons?: number }).__zephranButtons ?? 0;
}

/** The frozen screen as an image, decoded before anything is shown (no pixel pipe here). */
function loadShotImage(): Promise<HTMLImageElement> {
  const img = new Image();
  img.draggable = false;
  img.alt = '';
  img.src = schemeUrl('/shot') + '?t=' + Date.now();
  return img.decode().then(() => img);
}

/**
 * The frozen screen as the overlay shows it: through the shell's pixel pipe when there is one
 * (asked for at once: the shell answers when the grab is there), else as an image once the
 * session is known.
 */
function loadShot(info: Promise<unknown>): Promise<HTMLCanvasElement | HTMLImageElement> {
  const pipe = pixelPipe();
  return pipe ? pipe('/shot').then(canvasOfPixels) : info.then(loadShotImage);
}

export function OverlayView() {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  // Drawing runs outside React's rendering, where a failure would leave the overlay on the
  // screen with nothing drawn: it is thrown in the next render, to the view's error boundary,
  // which ends the capture and says so.
  const [, setFailure] = useState<unknown>(null);
  const raise = useCallback((err: unknown) => {
    setFailure(() => {
      throw err;
    });
  }, []);
  const selRef = useRef<Selection | null>(null);
  if (!selRef.current) selRef.current = new Selection({ done: overlayDone, gridsDone: overlayGridsDone });
  const sel = selRef.current;
  const started = useRef(false);
  const imageLayer = useRef<HTMLDivElement>(null);
  const hole = useRef<HTMLDivElement>(null);
  const holeShot = useRef<HTMLCanvasElement>(null);
  const outline = useRef<SVGSVGElement>(null);
  const outlineRect = useRef<SVGRectElement>(null);
  const label = useRef<HTMLCanvasElement>(null);
  const grids = useRef<HTMLCanvasElement>(null);
  const crossH = useRef<HTMLDivElement>(null);
  const crossV = useRef<HTMLDivElement>(null);
  const magnifier = useRef<HTMLDivElement>(null);
  const magnifierCanvas = useRef<HTMLCanvasElement>(null);
  const coords = useRef<HTMLDivElement>(null);
  const shot = useRef<HTMLCanvasElement | HTMLImageElement | null>(null);
  const painter = useRef<OverlayPainter | null>(null);
  const dirty = useRef(new Set<Part>());
  const lastPart = useRef<Part | null>(null);
  const frame = useRef<number | undefined>(undefined);
  const shownHint = useRef('');
  const keyWait = useRef<number | undefined>(undefined);
  // The back end may show the window (the frozen screen, dimmed) before the session is known
  // here: what the user does meanwhile is done, in order, once it is.
  const early = useRef<(() => void)[]>([]);
  const act = (f: () => void) => {
    if (sel.info) f();
    else early.current.push(f);
  };

  sel.viewWidth = typeof window === 'undefined' ? 0 : window.innerWidth;

  // Pointer input changes the selection at once, in order; what it shows follows at the next
  // frame, one part per frame (see partToPaint), however many moves came in between.
  const paintFrame = useCallback(() => {
    frame.current = undefined;
    const p = painter.current;
    if (!p || !sel.info) return;
    const part = partToPaint(dirty.current, lastPart.current);
    if (!part) return;
    dirty.current.delete(part);
    lastPart.current = part;
    try {
      p.paint(part, sel, window.innerWidth, window.innerHeight, window.devicePixelRatio || 1);
    } catch (err) {
      raise(err);
      return;
    }
    // The next part waits until this frame has been painted: a task queued now runs after that.
    frame.current = -1;
    window.setTimeout(() => {
      frame.current = dirty.current.size > 0 ? requestAnimationFrame(paintFrame) : undefined;
    }, 0);
  }, [sel, raise]);

  const refresh = useCallback(() => {
    dirty.current.add('cross');
    dirty.current.add('rest');
    if (frame.current === undefined) frame.current = requestAnimationFrame(paintFrame);
    // Only the hint is React's to render: the rest is moved by the painter.
    if (sel.info && shot.current && sel.hint() !== shownHint.current) rerender();
  }, [sel, paintFrame]);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    // The window is made before the screen is grabbed: overlay_info (and the pixels) answer
    // once the frozen screen is there. The session is taken at once: the back end may have
    // shown the window already, and what the user did meanwhile is done now.
    const info = overlayInfo().then((answer) => {
      sel.info = answer;
      sel.viewWidth = window.innerWidth;
      for (const act of early.current.splice(0)) act();
      return answer;
    });
    Promise.all([info, loadShot(info)])
      .then(([, frozen]) => {
        frozen.className = 'overlay-shot';
        if (frozen instanceof HTMLImageElement) frozen.draggable = false;
        imageLayer.current?.appendChild(frozen);
        shot.current = frozen;
        flushSync(rerender);
        const els = {
          hole: hole.current,
          holeShot: holeShot.current,
          outline: outline.current,
          outlineRect: outlineRect.current,
          label: label.current,
          crossH: crossH.current,
          crossV: crossV.current,
          magnifier: magnifier.current,
          magnifierCanvas: magnifierCanvas.current,
          coords: coords.current,
        };
        if (Object.values(els).every((e) => e !== null)) {
          try {
            painter.current = new OverlayPainter({ ...els, grids: grids.current } as OverlayElements, frozen);
            painter.current.paintAll(sel, window.innerWidth, window.innerHeight, window.devicePixelRatio || 1);
          } catch (err) {
            painter.current = null;
            raise(err);
            return false;
          }
        }
        // The window waits off the screen with its page drawn; it moves on once this frame is
        // drawn too, so its first frame on the screen is the finished one.
        return frameHandedOver().then(() => true);
      })
      .then(
        (drawn) => {
          if (!drawn) return;
          const win = currentWindow();
          win
            .show()
            .then(() => win.setFocus())
            .catch(() => undefined);
        },
        () => sel.loadFailed(),
      );
  }, [sel, raise]);

  // Keys held for pointer input still on its way wait only while that input keeps coming.
  const waitForButtons = useCallback(() => {
    window.clearTimeout(keyWait.current);
    if (!sel.holding) return;
    keyWait.current = window.setTimeout(() => {
      sel.letKeysThrough();
      refresh();
    }, KEY_WAIT_MS);
  }, [sel, refresh]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const key = e.key;
      const sent = buttonsSent();
      if (!sel.info) {
        early.current.push(() => {
          sel.keyInOrder(key, sent);
          waitForButtons();
        });
        return;
      }
      if (sel.keyInOrder(key, sent)) {
        e.preventDefault();
        refresh();
      }
      waitForButtons();
    };
    const onResize = () => {
      rerender();
      refresh();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('resize', onResize);
    };
  }, [sel, waitForButtons, refresh]);

  useEffect(() => () => cancelAnimationFrame(frame.current ?? 0), []);

  useLayoutEffect(() => {
    if (shot.current && sel.info) shownHint.current = sel.hint();
  });

  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const { clientX: x, clientY: y } = e;
    act(() => {
      sel.move(x, y);
      waitForButtons();
    });
    refresh();
  };
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    const { button, clientX: x, clientY: y } = e;
    if (button === 0) e.currentTarget.setPointerCapture?.(e.pointerId);
    act(() => {
      sel.press(button, x, y);
      sel.buttonSeen(button);
      waitForButtons();
    });
    refresh();
  };
  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    const { button, clientX: x, clientY: y } = e;
    act(() => {
      if (button === 0 && sel.down) {
        sel.move(x, y);
        sel.release();
      }
      sel.buttonSeen(button);
      waitForButtons();
    });
    refresh();
  };
  const onWheel = (e: WheelEvent<HTMLDivElement>) => {
    const { deltaY } = e;
    act(() => sel.wheel(deltaY));
    refresh();
  };

  const loaded = shot.current !== null;

  return (
    <div
      className="overlay-root"
      data-view="overlay"
      onPointerMove={onPointerMove}
      onPointerDown={onPointerDown}
      onPointerUp={onPointerUp}
      onWheel={onWheel}
      onContextMenu={(e) => e.preventDefault()}
    >
      <div className="overlay-layer" ref={imageLayer} />
      {loaded && (
        <>
          <div className="overlay-layer overlay-draw" style={{ background: DIM }} />
          <div className="overlay-hole overlay-draw" ref={hole}>
            <canvas ref={holeShot} />
            <svg className="overlay-outline" ref={outline}>
              <rect ref={outlineRect} x="1" y="1" fill="none" stroke={GOLD} strokeWidth="2" />
            </svg>
          </div>
          <canvas className="overlay-label overlay-draw" ref={label} />
          {sel.mode === 'grids' && <canvas className="overlay-layer overlay-draw" ref={grids} />}
          <div className="overlay-cross-h overlay-draw" ref={crossH} style={{ background: CROSSHAIR }} />
          <div className="overlay-cross-v overlay-draw" ref={crossV} style={{ background: CROSSHAIR }} />
          <div className="overlay-magnifier" ref={magnifier}>
            <canvas ref={magnifierCanvas} width={MAGNIFIER_SIZE} height={MAGNIFIER_SIZE} />
            <div className="overlay-coords" ref={coords} />
          </div>
          <div className="overlay-hint">{sel.hint()}</div>
        </>
      )}
    </div>
  );
}
