// Facts about where the page runs, read once at load.

declare global {
  interface Window {
    /** Window label set by the shell's init script ("main", "mini", "overlay-<n>", "bar-<n>"). */
    __ZEPHRAN_LABEL?: string;
    /** View name set by the shell's init script in view windows ("mini", "overlay", "bar"). */
    __ZEPHRAN_VIEW?: string;
  }
}

export interface PlatformFlags {
  /** The shell's bridge is present: false when the page is opened in an ordinary browser. */
  inShell: boolean;
  /** The user agent names Windows (any letter case). */
  windows: boolean;
  /** The shell's label of this window; "" outside the shell. */
  label: string;
}

export function readPlatformFlags(win: Pick<Window, '__ZEPHRAN_LABEL'>, userAgent: string): PlatformFlags {
  const label = typeof win.__ZEPHRAN_LABEL === 'string' ? win.__ZEPHRAN_LABEL : '';
  return {
    inShell: typeof win.__ZEPHRAN_LABEL === 'string',
    windows: /windows/i.test(userAgent),
    label,
  };
}

export const platform: PlatformFlags =
  typeof window === 'undefined'
    ? { inShell: false, windows: false, label: '' }
    : readPlatformFlags(window, typeof navigator === 'undefined' ? '' : navigator.userAgent);

/** The `platform_info` answer. */
export interface PlatformInfo {
  os: string;
  screenCapture: boolean;
  version: string;
  arch?: string;
}

/** What the main view holds until `platform_info` answers: the capture sections stay off. */
export const PLATFORM_UNKNOWN: PlatformInfo = { os: '', screenCapture: false, version: '' };

/** What the page reports of itself when no back end is there. */
export const PLATFORM_BROWSER: PlatformInfo = { os: 'browser', screenCapture: false, version: 'dev' };
