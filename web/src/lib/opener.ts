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

/**
 * Opens an address for the user: only https: and mailto: addresses (any letter case), anything
 * else is ignored. The system's handler first; when that fails, or outside the shell, a new
 * browser window.
 */
export async function openExternal(
  url: string,
  inShell: boolean,
  shellOpen: (url: string) => Promise<void> = openUrl,
  windowOpen: (url: string) => unknown = (u) => window.open(u, '_blank', 'noopener'),
): Promise<void> {
  if (!/^(https:|mailto:)/i.test(url)) return;
  if (inShell) {
    try {
      await shellOpen(url);
      return;
    } catch {
      // Fall back to the web view's own window.
    }
  }
  windowOpen(url);
}
