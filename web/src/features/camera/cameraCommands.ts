// The camera session commands as the camera view and the photo and video flows use them.
import { camBegin, camCancel, camFinish, camFrame } from '../../lib/commands';
import type { Bytes } from '../../lib/ipc';
import type { CaptureReady } from '../../lib/types';

export type Push = 'first' | 'kept' | 'small' | 'still' | 'lost';

/** The answer to one frame: what happened to it and the stitched area so far. */
export interface FrameReply {
  push: Push;
  x: number;
  y: number;
  dx: number;
  dy: number;
  frames: number;
  w: number;
  h: number;
}

export interface CameraCommands {
  begin(mode: string): Promise<void>;
  frame(bytes: Bytes): Promise<FrameReply>;
  finish(): Promise<CaptureReady>;
  cancel(): Promise<void>;
}

export const cameraCommands: CameraCommands = {
  begin: async (mode) => void (await camBegin(mode)),
  frame: (bytes) => camFrame<FrameReply>(bytes),
  finish: () => camFinish(),
  cancel: async () => void (await camCancel()),
};
