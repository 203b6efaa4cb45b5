// The shell's URL and folder opener.
import { callCommand } from './ipc';

/** Shows the folder that holds `path`, with the file selected. */
export function revealItem(path: string): Promise<void> {
  return callCommand('plugin:opener|reveal_item_in_dir', { path }).then(() => undefined);
}

/** Opens an address with the system's default handler (http, https, mailto and tel only). */
export function openUrl(url: string): Promise<void> {
  return callCommand('plugin:opener|open_url', { url }).then(() => undefined);
}
