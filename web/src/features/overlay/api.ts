// The overlay's commands. Only `overlay_info` is awaited; the final commands close this window.
import { callCommand } from '../../lib/ipc';
import type { OverlayInfo, Rect } from './geometry';

export function overlayInfo(): Promise<OverlayInfo> {
  return callCommand<OverlayInfo>('overlay_info');
}

export function overlayDone(rect: Rect | null): void {
  callCommand('overlay_done', { rect }).catch(() => undefined);
}

export function overlayGridsDone(page: Rect | null, grids: Rect[]): void {
  callCommand('overlay_grids_done', { page, grids }).catch(() => undefined);
}
