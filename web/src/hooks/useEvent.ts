import { useEffect, useLayoutEffect, useRef } from 'react';
import { listenEvent, type ZEvent } from '../lib/events';

/**
 * Subscribes to a back-end event while the component is mounted (and `enabled`). The handler
 * may change between renders without resubscribing.
 */
export function useEvent<T = unknown>(name: string, handler: (event: ZEvent<T>) => void, enabled = true): void {
  const ref = useRef(handler);
  useLayoutEffect(() => {
    ref.current = handler;
  });
  useEffect(() => {
    if (!enabled) return;
    let stop: (() => void) | undefined;
    let gone = false;
    listenEvent<T>(name, (e) => ref.current(e)).then(
      (unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      },
      (err) => console.error(`could not listen to ${name}:`, err),
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [name, enabled]);
}
