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

export function BarView() {
  const [progress, setProgress] = useState<ScrollProgress | null>(null);
  useDragRegions();

  useEffect(() => {
    let stop: (() => void) | null = null;
    let unmounted = false;
    listenEvent<ScrollProgress>('scroll-progress', (e) => setProgress(e.payload)).then(
      (end) => {
        if (unmounted) end();
        else stop = end;
      },
      () => undefined,
    );
    currentWindow()
      .show()
      .catch(() => undefined);
    return () => {
      unmounted = true;
      stop?.();
    };
  }, []);

  const warn = isWarning(progress);
  return (
    <div className="bar-row" data-view="bar" {...drag}>
      <span className={warn ? 'bar-dot bar-dot-warn' : 'bar-dot'} data-testid="bar-dot" />
      <div className="bar-text" {...drag}>
        <div className="bar-head" {...drag}>
          {headLine(progress)}
        </div>
        <div className={warn ? 'bar-msg bar-msg-warn' : 'bar-msg'} {...drag}>
          {progress?.msg ?? ''}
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
