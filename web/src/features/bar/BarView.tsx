/** The small bar shown during a scrolling capture: progress, Done and Cancel. */
import { useEffect, useState } from 'react';
import { Icon } from '../../components/Icon';
import { DRAG_REGION, useDragRegions } from '../../lib/dragRegion';
import { listenEvent } from '../../lib/events';
import { currentWindow } from '../../lib/window';
import { scrollControl } from './api';
import { headLine, isWarning, type ScrollProgress } from './progress';
import './bar.css';

const drag = { [DRAG_REGION]: '' };

/** How long a refused capture's message stays in place of the progress message. */
export const REFUSAL_MS = 6000;

export function BarView() {
  const [progress, setProgress] = useState<ScrollProgress | null>(null);
  // The back end's word that a capture asked for meanwhile was refused: the main window is
  // hidden during the run, so the bar is where the user sees it.
  const [refusal, setRefusal] = useState<string | null>(null);
  useDragRegions();

  useEffect(() => {
    const stops: (() => void)[] = [];
    let unmounted = false;
    let clear: ReturnType<typeof setTimeout> | undefined;
    const keep = (end: () => void) => {
      if (unmounted) end();
      else stops.push(end);
    };
    listenEvent<ScrollProgress>('scroll-progress', (e) => setProgress(e.payload)).then(keep, () => undefined);
    listenEvent<string>('capture-refused', (e) => {
      setRefusal(String(e.payload));
      clearTimeout(clear);
      clear = setTimeout(() => setRefusal(null), REFUSAL_MS);
    }).then(keep, () => undefined);
    currentWindow()
      .show()
      .catch(() => undefined);
    return () => {
      unmounted = true;
      clearTimeout(clear);
      stops.forEach((end) => end());
    };
  }, []);

  const warn = refusal !== null || isWarning(progress);
  return (
    <div className="bar-row" data-view="bar" {...drag}>
      <span className={warn ? 'bar-dot bar-dot-warn' : 'bar-dot'} data-testid="bar-dot" />
      <div className="bar-text" {...drag}>
        <div className="bar-head" {...drag}>
          {headLine(progress)}
        </div>
        <div className={warn ? 'bar-msg bar-msg-warn' : 'bar-msg'} role="status" {...drag}>
          {refusal ?? progress?.msg ?? ''}
        </div>
      </div>
      <button
        type="button"
        className="btn btn-accent btn-sm"
        title="Finish (Esc or Enter)"
        onClick={() => scrollControl('finish')}
      >
        <Icon name="check" size={14} /> Done
      </button>
      <button
        type="button"
        className="btn btn-sm"
        title="Throw away"
        aria-label="Throw away"
        onClick={() => scrollControl('cancel')}
      >
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}
