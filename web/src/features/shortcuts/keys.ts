// System-wide shortcuts of the four captures: accelerator texts, their display form, the
// recorder's reading of a key press and the registration run against the shell's hotkey service.
import type { CaptureKind } from '../../lib/types';

export type ShortcutAction = 'region' | 'scroll' | 'full' | 'grids';

export interface ShortcutRow {
  key: ShortcutAction;
  label: string;
  kind: CaptureKind;
}

/** The rows in registration order, with their labels in the settings panel. */
export const SHORTCUT_ROWS: readonly ShortcutRow[] = [
  { key: 'region', label: 'Region Or Window', kind: 'region' },
  { key: 'scroll', label: 'Scrolling Capture', kind: 'scroll' },
  { key: 'full', label: 'Full Screen', kind: 'full' },
  { key: 'grids', label: 'Scrolling Grids', kind: 'grids' },
];

export type ShortcutKeys = Record<ShortcutAction, string>;

/** "CommandOrControl+Shift+2" shows as "Ctrl+Shift+2"; the empty text as nothing. */
export function displayAccelerator(accel: string): string {
  if (accel === '') return '';
  return accel
    .replace('CommandOrControl', 'Ctrl')
    .split('+')
    .map((p) => p.trim())
    .join('+');
}

/** Keys that make a shortcut without any modifier. */
const LONE_KEYS = new Set(['PrintScreen', 'Pause', 'ScrollLock', 'Insert', 'Home', 'End', 'PageUp', 'PageDown']);
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

/** The parts of a key press the recorder looks at (a KeyboardEvent has them all). */
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/**
 * What one key press does while recording: stop with the value kept ("cancel"), stop with no
 * shortcut ("clear"), keep waiting ("ignore"), or stop with a new accelerator ("set").
 */
export type RecordStep = { do: 'cancel' } | { do: 'clear' } | { do: 'ignore' } | { do: 'set'; accel: string };

export function recordKey(e: KeyPress): RecordStep {
  if (e.key === 'Escape') return { do: 'cancel' };
  if (e.key === 'Backspace' || e.key === 'Delete') return { do: 'clear' };
  if (MODIFIER_KEYS.has(e.key)) return { do: 'ignore' };
  const mods: string[] = [];
  if (e.ctrlKey || e.metaKey) mods.push('CommandOrControl');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  const name = e.code.startsWith('Key') ? e.code.slice(3) : e.code.startsWith('Digit') ? e.code.slice(5) : e.code;
  const ok = mods.length > 0 || /^F\d+$/.test(name) || LONE_KEYS.has(name);
  if (!ok || name === '') return { do: 'ignore' };
  return { do: 'set', accel: [...mods, name].join('+') };
}

/** The hotkey service as the registration run needs it (see hotkeyClient.ts). */
export interface HotkeyService {
  unregisterAll: () => Promise<void>;
  /** Rejects when the service refuses the accelerator. */
  register: (accel: string, handler: (state: string) => void) => Promise<void>;
}

export const shortcutNote = (failed: readonly string[]): string =>
  failed.length === 0
    ? ''
    : `Couldn't use ${failed.join(', ')} — another app may own it, or it isn't a valid key combination.`;

/**
 * Why a shortcut does nothing, said where the key is shown (the home page), from the hotkey
 * service's refusal: `key` in display form, `refusal` the service's message.
 */
export function shortcutProblem(key: string, refusal: string): string {
  if (/held by another program/.test(refusal)) return `${key} is taken by another program, so it does nothing here.`;
  if (/X11 display/.test(refusal)) return `Shortcuts need an X11 session: ${key} does nothing here.`;
  return `${key} can't be used as a shortcut here.`;
}

/** What a registration run ends with: the settings panel's note, and why each refused action failed. */
export interface ShortcutRun {
  note: string;
  /** The service's message for each action whose shortcut it refused. */
  refused: Partial<Record<ShortcutAction, string>>;
}

let runCounter = 0;

/**
 * One registration run: clears the program's hotkeys, then registers each non-empty shortcut
 * (trimmed) to start its capture on a press. Answers the shortcut note and the refusals, or null
 * when a newer run started while this one was clearing (that run's answer counts).
 */
export async function registerShortcuts(
  keys: ShortcutKeys,
  service: HotkeyService | (() => Promise<HotkeyService>),
  startCapture: (kind: CaptureKind) => void,
): Promise<ShortcutRun | null> {
  const run = ++runCounter;
  const svc = typeof service === 'function' ? await service() : service;
  try {
    await svc.unregisterAll();
  } catch {
    // Whatever is left is replaced below or belongs to nothing.
  }
  if (run !== runCounter) return null;
  const failed: string[] = [];
  const refused: ShortcutRun['refused'] = {};
  for (const row of SHORTCUT_ROWS) {
    const stored = keys[row.key] ?? '';
    const accel = stored.trim();
    if (accel === '') continue;
    try {
      await svc.register(accel, (state) => {
        if (state === 'Pressed') startCapture(row.kind);
      });
    } catch (err) {
      failed.push(stored);
      refused[row.key] = typeof err === 'string' ? err : err instanceof Error ? err.message : String(err);
    }
  }
  return { note: shortcutNote(failed), refused };
}
