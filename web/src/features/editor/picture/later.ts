// Running a picture filter a moment after it is asked for, so that "Working…" is on screen
// while it runs.
import type { EditorSnapshot } from '../history/history';
import type { BasePicture } from '../model/base';

export const FILTER_DELAY_MS = 20;

/**
 * Filters the base of the snapshot current when the filter runs and pushes it with that
 * snapshot's marks: a mark nudged or typed in the moment between asking and running is kept.
 */
export function filterLater(
  current: () => EditorSnapshot | null,
  filter: (base: BasePicture) => BasePicture,
  push: (s: EditorSnapshot) => void,
  done: (err: unknown) => void,
): ReturnType<typeof setTimeout> {
  return setTimeout(() => {
    try {
      const now = current();
      if (now) push({ base: filter(now.base), shapes: now.shapes });
      done(null);
    } catch (err) {
      done(err);
    }
  }, FILTER_DELAY_MS);
}
