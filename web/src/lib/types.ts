// Records exchanged with the back end and handed between views.

/** Announces a new picture in the results store. */
export interface CaptureReady {
  id: number;
  w: number;
  h: number;
  source: string;
  lib?: string;
}

/** The answer of `lib_open`: the reopened item's result and its editor project. */
export interface LibOpenReply {
  ready: CaptureReady;
  project: string | null;
  edited_base: boolean;
}

/** The picture handed to the annotation editor. */
export interface EditorPicture {
  url: string;
  w: number;
  h: number;
  source: string;
  /** Results-store id; absent for pictures that only live in the page. */
  id?: number;
  lib?: string;
  project?: string;
  editedBase?: boolean;
}

/** The small icon's settings kept by the back end. */
export interface MiniCfg {
  shown: boolean;
  startSmall: boolean;
  [key: string]: unknown;
}

/** The scrolling-capture settings sent with `begin_capture`. */
export interface ScrollCfg {
  auto: boolean;
  up: boolean;
  down: boolean;
  left: boolean;
  right: boolean;
  settleMs: number;
  stepFraction: number;
  maxSide: number;
  gridsOutput: string;
}

export type CaptureKind = 'region' | 'full' | 'all' | 'scroll' | 'grids';
