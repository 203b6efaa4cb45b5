/** The selection overlay over the frozen screen: drag a box or click a window. */
import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, type PointerEvent, type WheelEvent } from 'react';
import { flushSync } from 'react-dom';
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

/** The frozen screen, decoded before anything is shown so the first frame already holds it. */
function loadShot(): { img: HTMLImageElement; ready: Promise<void> } {
  const img = new Image();
  img.draggable = false;
  img.alt = '';
  img.className = 'overlay-shot';
  img.src = schemeUrl('/shot') + '?t=' + Date.now();
  return { img, ready: img.decode() };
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
  const shot = useRef<HTMLImageElement | null>(null);
  const keyWait = useRef<number | undefined>(undefined);

  sel.viewWidth = typeof window === 'undefined' ? 0 : window.innerWidth;

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    // The session first: the window may be made before the screen is grabbed, and
    // overlay_info answers once the frozen screen is there.
    overlayInfo()
      .then((info) => {
        const { img, ready } = loadShot();
        return ready.then(() => ({ info, img }));
      })
      .then(
        ({ info, img }) => {
          sel.info = info;
          sel.viewWidth = window.innerWidth;
          imageLayer.current?.appendChild(img);
          shot.current = img;
          flushSync(rerender);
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
      if (sel.keyInOrder(e.key, buttonsSent())) {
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
    sel.move(e.clientX, e.clientY);
    waitForButtons();
    rerender();
  };
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (sel.press(e.button, e.clientX, e.clientY)) e.currentTarget.setPointerCapture?.(e.pointerId);
    sel.buttonSeen(e.button);
    waitForButtons();
    rerender();
  };
  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button === 0 && sel.down) {
      sel.move(e.clientX, e.clientY);
      sel.release();
    }
    sel.buttonSeen(e.button);
    waitForButtons();
    rerender();
  };
  const onWheel = (e: WheelEvent<HTMLDivElement>) => {
    sel.wheel(e.deltaY);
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
