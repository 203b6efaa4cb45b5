// Starting a screen capture: the home page's buttons, the tray menu and the shortcuts.
import { beginCapture } from '../lib/commands';
import { errorText } from '../lib/ipc';
import type { PlatformInfo } from '../lib/platform';
import type { CaptureKind, ScrollCfg } from '../lib/types';
import type { UiSettings } from '../lib/settings';

export const NO_SCREEN_CAPTURE =
  'This device does not let apps capture the screen. Open a picture or use the camera modes.';

export interface CaptureRequest {
  kind: CaptureKind;
  delayMs: number;
  scroll: ScrollCfg | null;
}

/** What `begin_capture` is sent for a kind, from the settings of this moment. */
export function captureRequest(kind: CaptureKind, settings: UiSettings): CaptureRequest {
  let scroll: ScrollCfg | null = null;
  if (kind === 'scroll') scroll = { ...settings.scroll };
  else if (kind === 'grids') scroll = { ...settings.scroll, auto: true, up: true, down: true, left: true, right: true };
  return { kind, delayMs: settings.delay * 1000, scroll };
}

export async function startCapture(
  kind: CaptureKind,
  platform: PlatformInfo,
  settings: UiSettings,
  toast: (msg: string) => void,
): Promise<void> {
  if (!platform.screenCapture) {
    toast(NO_SCREEN_CAPTURE);
    return;
  }
  const req = captureRequest(kind, settings);
  try {
    await beginCapture(req.kind, req.delayMs, req.scroll);
  } catch (err) {
    toast(errorText(err));
  }
}
