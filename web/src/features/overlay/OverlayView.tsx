/** The selection overlay over the frozen screen: drag a box or click a window. */
import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, type PointerEvent, type WheelEvent } from 'react';
import { flushSync } from 'react-dom';
import { canvasOfPixels, frameHandedOver, pixelPipe } from '../../lib/pixels';
import { schemeUrl } from '../../lib/scheme';
import { currentWindow } from '../../lib/window';
import { overlayDone, overlayGridsDone, overlayInfo } from './api';
import { drawMagnifier, drawOverlay, MAGNIFIER_SIZE } from './draw';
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
  const selRef = useRef<Selection | null>(null);
  if (!selRef.current) selRef.current = new Selection({ done: overlayDone, gridsDone: overlayGridsDone });
  const sel = selRef.current;
  const started = useRef(false);
  const imageLayer = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const magnifier = useRef<HTMLCanvasElement>(null);
  const shot = useRef<HTMLCanvasElement | HTMLImageElement | null>(null);
  const keyWait = useRef<number | undefined>(undefined);
  // The back end may show the window (the frozen screen, dimmed) before the session is known
  // here: what the user does meanwhile is done, in order, once it is.
  const early = useRef<(() => void)[]>([]);
  const act = (f: () => void) => {
    if (sel.info) f();
    else early.current.push(f);
  };

  sel.viewWidth = typeof window === 'undefined' ? 0 : window.innerWidth;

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
        // The window waits off the screen with its page drawn; it moves on once this frame is
        // drawn too, so its first frame on the screen is the finished one.
        return frameHandedOver();
      })
      .then(
        () => {
          const win = currentWindow();
          win
            .show()
            .then(() => win.setFocus())
            .catch(() => undefined);
        },
        () => sel.loadFailed(),
      );
  }, [sel]);

  // Keys held for pointer input still on its way wait only while that input keeps coming.
  const waitForButtons = useCallback(() => {
    window.clearTimeout(keyWait.current);
    if (!sel.holding) return;
    keyWait.current = window.setTimeout(() => {
      sel.letKeysThrough();
      rerender();
    }, KEY_WAIT_MS);
  }, [sel]);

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
        rerender();
      }
      waitForButtons();
    };
    const onResize = () => rerender();
    window.addEventListener('keydown', onKey);
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('resize', onResize);
    };
  }, [sel, waitForButtons]);

  useLayoutEffect(() => {
    const img = shot.current;
    if (!img || !sel.info) return;
    if (canvas.current)
      drawOverlay(canvas.current, sel, window.innerWidth, window.innerHeight, window.devicePixelRatio || 1);
    if (magnifier.current) drawMagnifier(magnifier.current, img, sel);
  });

  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const { clientX: x, clientY: y } = e;
    act(() => {
      sel.move(x, y);
      waitForButtons();
    });
    rerender();
  };
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    const { button, clientX: x, clientY: y } = e;
    if (button === 0) e.currentTarget.setPointerCapture?.(e.pointerId);
    act(() => {
      sel.press(button, x, y);
      sel.buttonSeen(button);
      waitForButtons();
    });
    rerender();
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
    rerender();
  };
  const onWheel = (e: WheelEvent<HTMLDivElement>) => {
    const { deltaY } = e;
    act(() => sel.wheel(deltaY));
    rerender();
  };

  const loaded = shot.current !== null;
  const w = typeof window === 'undefined' ? 0 : window.innerWidth;
  const h = typeof window === 'undefined' ? 0 : window.innerHeight;
  const pointer = sel.screenPoint(sel.mx, sel.my);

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
      <canvas className="overlay-layer" ref={canvas} />
      {loaded && sel.mx >= 0 && (
        <div
          className="overlay-magnifier"
          style={{
            left: sel.mx + 150 > w ? sel.mx - 150 : sel.mx + 24,
            top: sel.my + 170 > h ? sel.my - 170 : sel.my + 24,
          }}
        >
          <canvas ref={magnifier} width={MAGNIFIER_SIZE} height={MAGNIFIER_SIZE} />
          <div className="overlay-coords">
            {pointer.x}, {pointer.y}
          </div>
        </div>
      )}
      {loaded && <div className="overlay-hint">{sel.hint()}</div>}
    </div>
  );
}
