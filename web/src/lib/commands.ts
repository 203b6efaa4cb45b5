// Typed wrappers of the back-end commands that several views use. Outside the shell the
// wrappers that have a sensible stand-in answer with it; the others reject.
import { callCommand, invokeWithBody, type Bytes } from './ipc';
import { platform, PLATFORM_BROWSER, type PlatformInfo } from './platform';
import { setSchemeOs } from './scheme';
import type { CaptureKind, CaptureReady, MiniCfg, ScrollCfg } from './types';

export function beginCapture(kind: CaptureKind, delayMs: number, scroll: ScrollCfg | null): Promise<null> {
  return callCommand('begin_capture', { kind, delayMs, scroll });
}

export function camBegin(mode: string): Promise<null> {
  return callCommand('cam_begin', { mode });
}

/** One camera frame as picture bytes; answers the frame reply. */
export function camFrame<T = unknown>(bytes: Bytes): Promise<T> {
  return invokeWithBody('cam_frame', bytes);
}

export function camFinish(): Promise<CaptureReady> {
  return callCommand('cam_finish');
}

export function camCancel(): Promise<null> {
  return callCommand('cam_cancel');
}

/** A picture file's bytes into the results store. */
export function openBytes(bytes: Bytes): Promise<CaptureReady> {
  return invokeWithBody('open_bytes', bytes);
}

export function openImage(path: string): Promise<CaptureReady> {
  return callCommand('open_image', { path });
}

/** A dropped picture that the shell kept (data, or a web address it fetches), by its drop id. */
export function openDrop(id: number): Promise<CaptureReady> {
  return callCommand('open_drop', { id });
}

/** Releases a result; failures are of no interest to anyone, and outside the shell nothing is sent. */
export function dropResult(id: number): void {
  if (!platform.inShell) return;
  callCommand('drop_result', { id }).catch(() => undefined);
}

/** The default save folder; "" outside the shell. */
export function picturesDir(): Promise<string> {
  if (!platform.inShell) return Promise.resolve('');
  return callCommand<string>('pictures_dir');
}

/** Facts about the build; also fixes the address form of the picture scheme. */
export async function platformInfo(): Promise<PlatformInfo> {
  if (!platform.inShell) return { ...PLATFORM_BROWSER };
  const info = await callCommand<PlatformInfo>('platform_info');
  setSchemeOs(info.os);
  return info;
}

/** Where `export_image` writes: a folder and a file stem, or a whole path. */
export type SaveDestination = { folder: string; stem: string } | { path: string };

/** Saves PNG bytes in another format; answers the saved file's path. */
export function exportBytes(bytes: Bytes, opts: Record<string, unknown>, dest: SaveDestination): Promise<string> {
  return invokeWithBody('export_image', bytes, { ...dest, opts });
}

/** Puts PNG bytes on the clipboard. */
export function copyBytes(bytes: Bytes): Promise<null> {
  return invokeWithBody('copy_image', bytes);
}

/** The joined picture, and the files left out of it with a note that says why. */
export interface StitchedFiles extends CaptureReady {
  leftOut?: string[];
  note?: string;
}

export function stitchFiles(paths: string[], mode: string): Promise<StitchedFiles> {
  return callCommand('stitch_files', { paths, mode });
}

export function miniGet(): Promise<MiniCfg> {
  return callCommand('mini_get');
}

export function miniSet(change: Partial<Pick<MiniCfg, 'shown' | 'startSmall'>>): Promise<MiniCfg> {
  return callCommand('mini_set', change);
}

export function printScreenTaken(): Promise<boolean> {
  return callCommand('print_screen_taken');
}

/** The shell's version of the program; "" outside the shell or when the call fails. */
export async function readAppVersion(): Promise<string> {
  if (!platform.inShell) return '';
  try {
    const v = await callCommand<unknown>('plugin:app|version');
    return typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '';
  } catch {
    return '';
  }
}

/** Takes this window's tooltip off the screen: the view under the resting pointer changed. */
export function hideTooltip(): Promise<unknown> {
  return callCommand('hide_tooltip');
}
