// The web app's settings record, kept as one JSON text in web storage.
import type { ScrollCfg } from './types';

export const SETTINGS_KEY = 'zephran.settings.v1';

/** Version of the shortcut defaults; older records get the region key migrated. */
export const KEYS_VERSION = 2;

export interface UiSettings {
  delay: number;
  copyAfter: boolean;
  autoSave: boolean;
  autoFormat: string;
  folder: string;
  quality: number;
  pdfPage: string;
  scroll: ScrollCfg;
  keys: { region: string; scroll: string; full: string; grids: string };
  keysV: number;
  cam: { deviceId: string; res: string; torch: boolean; [k: string]: unknown };
  editor: Record<string, unknown>;
  [k: string]: unknown;
}

export function defaultSettings(): UiSettings {
  return {
    delay: 0,
    copyAfter: false,
    autoSave: false,
    autoFormat: 'png',
    folder: '',
    quality: 90,
    pdfPage: 'fit',
    scroll: {
      auto: false,
      up: false,
      down: true,
      left: false,
      right: false,
      settleMs: 450,
      stepFraction: 0.6,
      maxSide: 30000,
      gridsOutput: 'below',
    },
    keys: {
      region: 'PrintScreen',
      scroll: 'CommandOrControl+Shift+2',
      full: 'CommandOrControl+Shift+3',
      grids: 'CommandOrControl+Shift+4',
    },
    keysV: KEYS_VERSION,
    cam: { deviceId: '', res: '1080', torch: false },
    editor: {
      color: '#ef4444',
      width: 4,
      fill: 'none',
      shadow: true,
      fontSize: 28,
      oval: false,
      dash: 'solid',
      alpha: 1,
      head: 'standard',
      look: 'plain',
      callout: 'bubble',
      font: 'sans',
      bold: true,
      italic: false,
    },
  };
}

const NESTED = ['scroll', 'keys', 'cam', 'editor'] as const;

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// Sets a key as an own property, even "__proto__" (JSON.parse makes it an ordinary key).
function put(rec: Record<string, unknown>, key: string, value: unknown): void {
  Object.defineProperty(rec, key, { value, enumerable: true, writable: true, configurable: true });
}

/**
 * The stored object's keys over the defaults'. A key the defaults know is taken only with the
 * default's type (a finite number for a number), so no view meets a null shortcut or a
 * number where a text belongs; keys the defaults do not know are kept as they came.
 */
function overlay(defaults: Record<string, unknown>, stored: unknown): Record<string, unknown> {
  const out: Record<string, unknown> = { ...defaults };
  if (!isObject(stored)) return out;
  for (const [key, value] of Object.entries(stored)) {
    if (!Object.hasOwn(defaults, key)) {
      put(out, key, value);
      continue;
    }
    const want = defaults[key];
    if (isObject(want) || typeof value !== typeof want) continue;
    if (typeof value === 'number' && !Number.isFinite(value)) continue;
    put(out, key, value);
  }
  return out;
}

/** Lays a stored record over the defaults field by field; anything unusable gives the default. */
export function settingsFromText(text: string | null): UiSettings {
  const defaults = defaultSettings();
  if (!text) return defaults;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return defaults;
  }
  if (!isObject(stored)) return defaults;
  const out = overlay(defaults, stored);
  for (const k of NESTED) {
    put(out, k, overlay(defaults[k] as Record<string, unknown>, stored[k]));
  }
  const keys = out.keys as UiSettings['keys'];
  const keysV = typeof stored.keysV === 'number' ? stored.keysV : undefined;
  if ((keysV === undefined || keysV < KEYS_VERSION) && keys.region === 'CommandOrControl+Shift+1') {
    keys.region = 'PrintScreen';
  }
  out.keysV = KEYS_VERSION;
  return out as UiSettings;
}

/** The page's web storage, or null when the page may not use it. */
export function webStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function loadSettings(storage: Pick<Storage, 'getItem'> | null = webStorage()): UiSettings {
  let text: string | null;
  try {
    text = storage ? storage.getItem(SETTINGS_KEY) : null;
  } catch {
    text = null;
  }
  return settingsFromText(text);
}

/** Writes the whole record; a full or blocked storage leaves it in memory only. */
export function storeSettings(settings: UiSettings, storage: Pick<Storage, 'setItem'> | null = webStorage()): void {
  try {
    storage?.setItem(SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // The record lives on in memory.
  }
}

export type SettingsChange = (current: UiSettings) => UiSettings;
