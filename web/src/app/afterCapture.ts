// What happens to a new capture besides opening in the editor: copy and automatic save.
import { copyBytes, exportBytes, picturesDir } from '../lib/commands';
import { defaultFileName } from '../lib/fileName';
import { errorText } from '../lib/ipc';
import type { UiSettings } from '../lib/settings';
import type { EditorPicture } from '../lib/types';

export interface AfterCaptureDeps {
  inShell: boolean;
  /** The settings of this moment. */
  settings: () => UiSettings;
  toast: (msg: string, path?: string) => void;
  /** The picture's PNG bytes (the picture scheme answers a PNG of a result). */
  fetchBytes?: (url: string) => Promise<ArrayBuffer>;
  now?: () => Date;
}

async function fetchPng(url: string): Promise<ArrayBuffer> {
  const res = await fetch(url);
  if (!res.ok) throw `the picture could not be read (status ${res.status})`;
  return res.arrayBuffer();
}

/** The export options of an automatic save. */
export function afterCaptureOpts(s: UiSettings) {
  return {
    format: s.autoFormat,
    quality: s.quality,
    pdfPage: s.pdfPage,
    pdfLossless: false,
    background: [255, 255, 255],
  };
}

export async function runAfterCapture(pic: EditorPicture, deps: AfterCaptureDeps): Promise<void> {
  const s = deps.settings();
  if (!deps.inShell || (!s.copyAfter && !s.autoSave)) return;
  try {
    const bytes = await (deps.fetchBytes ?? fetchPng)(pic.url);
    if (s.copyAfter) await copyBytes(bytes);
    if (s.autoSave) {
      const folder = s.folder !== '' ? s.folder : await picturesDir();
      const stem = defaultFileName(deps.now ? deps.now() : new Date());
      const path = await exportBytes(bytes, afterCaptureOpts(s), { folder, stem });
      deps.toast(`${s.copyAfter ? 'Copied and saved' : 'Saved'} ${path}`, path);
    } else {
      deps.toast('Copied to the clipboard');
    }
  } catch (err) {
    deps.toast('After-capture step failed: ' + errorText(err));
  }
}
