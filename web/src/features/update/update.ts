// The update notice: at most one automatic look a day at the update service, a status line,
// a bar at the bottom of the window when a newer version is offered, and a small status card.
// Everything that comes from the network is put into the page as text, never as markup.

/** Base address of the update service, a build setting (VITE_UPDATE_BASE_URL). Empty: no checks. */
export const UPDATE_BASE_URL: string = (import.meta.env.VITE_UPDATE_BASE_URL ?? '').replace(/\/+$/, '');

const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;

export interface UpdateRecord {
  version: string;
  notes: string;
  url: string | null;
  required: boolean;
  requiredNote: string;
}

/** Platform name from a user-agent text, as the update service knows platforms. */
export function platformName(userAgent: string): string {
  if (/android/i.test(userAgent)) return 'android';
  if (/iphone|ipad|ipod/i.test(userAgent)) return 'ios';
  if (userAgent.includes('Windows')) return 'windows';
  if (userAgent.includes('Mac OS X')) return 'macos';
  if (userAgent.includes('Linux') || userAgent.includes('CrOS')) return 'linux';
  return 'web';
}

/** Negative, zero or positive as `a` is older than, equal to or newer than `b`. */
export function compareVersions(a: string, b: string): number {
  const pa = String(a).split('.');
  const pb = String(b).split('.');
  const n = Math.max(pa.length, pb.length);
  for (let i = 0; i < n; i++) {
    const d = Number(pa[i] ?? 0) - Number(pb[i] ?? 0);
    // A part that is not a number gives NaN: no usable difference, so the walk goes on.
    if (d !== 0 && !Number.isNaN(d)) return d;
  }
  return 0;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** True, or any other value that is not false, 0, empty or null. */
function truthy(v: unknown): boolean {
  return v !== undefined && v !== null && v !== false && v !== 0 && v !== '';
}

/** A field as text: numbers and booleans spelled out; objects and arrays are no text at all. */
function text(v: unknown): string {
  if (typeof v === 'string') return v;
  return typeof v === 'number' || typeof v === 'boolean' ? String(v) : '';
}

async function getJson(url: string): Promise<{ status: number; body: unknown }> {
  const res = await fetch(url, { cache: 'no-store' });
  if (res.status === 204 || res.status < 200 || res.status > 299) return { status: res.status, body: undefined };
  let body: unknown;
  try {
    body = JSON.parse(await res.text());
  } catch {
    body = undefined;
  }
  return { status: res.status, body };
}

export interface FetchOptions {
  product: string;
  version: string;
  platform: string;
  /** The service's base address; the build setting when absent. */
  base?: string;
}

/** Asks the update service; answers the offered update or null. Never fails. */
export async function fetchUpdate({
  product,
  version,
  platform,
  base = UPDATE_BASE_URL,
}: FetchOptions): Promise<UpdateRecord | null> {
  const root = `${base}/${encodeURIComponent(product)}`;
  try {
    const query = new URLSearchParams({ current: version, target: platform });
    const first = await getJson(`${root}/update?${query}`);
    if (first.status === 204) return null;
    if (first.status >= 200 && first.status <= 299 && isObject(first.body)) {
      const a = first.body;
      const offered = text(a.version);
      if (!offered || compareVersions(offered, version) <= 0) return null;
      return {
        version: offered,
        notes: text(a.notes),
        url: text(a.url) || text(a.page) || null,
        required: truthy(a.required),
        requiredNote: text(a.required_note),
      };
    }
  } catch {
    // Network failure: the second address may still answer.
  }
  try {
    const second = await getJson(`${root}/latest.json`);
    if (!isObject(second.body)) return null;
    const a = second.body;
    const offered = text(a.version);
    if (!offered || compareVersions(offered, version) <= 0) return null;
    const files = isObject(a.files) ? a.files : {};
    const min = text(a.min_version);
    return {
      version: offered,
      notes: text(a.notes),
      url: text(files[platform]) || text(a.page) || null,
      required: truthy(a.required) && min !== '' && compareVersions(version, min) < 0,
      requiredNote: '',
    };
  } catch {
    return null;
  }
}

export type StatusListener = (status: string, latest: UpdateRecord | null) => void;

export interface UpdateNotice {
  start(): void;
  check(manual?: boolean): Promise<UpdateRecord | null>;
  status(): string;
  readonly enabled: boolean;
  onStatus(listener: StatusListener): () => void;
  /** Stops the timers (tests; the main view keeps its notice for the life of the page). */
  stop(): void;
}

export interface NoticeOptions {
  product: string;
  app: string;
  version: string;
  platform: string;
  openUrl: (url: string) => unknown;
  enabled?: boolean;
  delay?: number;
  /** The service's base address; the build setting when absent. */
  base?: string;
  now?: () => number;
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
  online?: () => boolean;
}

function localStore(): Pick<Storage, 'getItem' | 'setItem'> | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function createUpdateNotice(opts: NoticeOptions): UpdateNotice {
  const { product, app, version, platform, openUrl } = opts;
  const enabled = opts.enabled ?? true;
  const delay = opts.delay ?? 8000;
  const base = opts.base ?? UPDATE_BASE_URL;
  const now = opts.now ?? (() => Date.now());
  const storage = opts.storage === undefined ? localStore() : opts.storage;
  const online = opts.online ?? (() => typeof navigator === 'undefined' || navigator.onLine !== false);
  const key = `bf.updatecheck.${product}`;

  let status = enabled ? `${app} ${version}. Updates are checked once a day.` : '';
  let latest: UpdateRecord | null = null;
  const listeners = new Set<StatusListener>();
  let startTimer: ReturnType<typeof setTimeout> | undefined;
  let hourTimer: ReturnType<typeof setInterval> | undefined;
  let started = false;
  let running: Promise<UpdateRecord | null> | null = null;

  const setStatus = (s: string) => {
    status = s;
    for (const l of [...listeners]) {
      try {
        l(s, latest);
      } catch {
        // A listener's failure is its own.
      }
    }
  };

  const readStamp = (): number | null => {
    try {
      const v = storage?.getItem(key);
      if (v === null || v === undefined || v === '') return null;
      const n = Number(v);
      return Number.isFinite(n) ? n : null;
    } catch {
      return null;
    }
  };

  const run = async (manual: boolean): Promise<UpdateRecord | null> => {
    try {
      storage?.setItem(key, String(now()));
    } catch {
      // The day's attempt is then not remembered; nothing else depends on it.
    }
    if (manual) setStatus('Checking for updates…');
    let result: UpdateRecord | null | undefined;
    if (!online()) result = undefined;
    else {
      try {
        result = await fetchUpdate({ product, version, platform, base });
      } catch {
        result = undefined;
      }
    }
    latest = result ?? null;
    if (result === undefined) {
      setStatus(`Could not check for updates (offline?). ${app} checks again later.`);
      return null;
    }
    if (result) {
      setStatus(`${app} ${result.version} is available.`);
      showBar(result, app, openUrl);
      return result;
    }
    setStatus(`${app} ${version} is the newest version.`);
    return null;
  };

  const check = (manual = false): Promise<UpdateRecord | null> => {
    if (!enabled) return Promise.resolve(null);
    if (running) return running;
    running = run(manual).finally(() => {
      running = null;
    });
    return running;
  };

  const dailyLook = () => {
    const last = readStamp();
    const t = now();
    const due = last === null || last <= 0 || t - last >= DAY_MS || last - t > DAY_MS;
    if (due) void check(false);
  };

  return {
    start() {
      if (!enabled || started) return;
      started = true;
      startTimer = setTimeout(dailyLook, delay);
      hourTimer = setInterval(dailyLook, HOUR_MS);
    },
    check,
    status: () => status,
    enabled,
    onStatus(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    stop() {
      clearTimeout(startTimer);
      clearInterval(hourTimer);
    },
  };
}

const CSS_ID = 'bfu-css';
const CSS = `
.bfu-bar{position:fixed;left:50%;transform:translateX(-50%);bottom:calc(16px + env(safe-area-inset-bottom,0px));z-index:2147482000;box-sizing:border-box;width:min(640px,calc(100vw - 32px));background:#013F6A;color:#F6F9FC;border:1px solid rgba(226,194,124,.45);border-radius:14px;padding:14px 16px;box-shadow:0 12px 40px rgba(0,0,0,.45);font:14px/1.45 Inter,"Segoe UI Variable Display","Segoe UI",system-ui,-apple-system,Roboto,sans-serif;display:flex;flex-wrap:wrap;align-items:center;gap:10px 16px}
.bfu-bar .bfu-text{flex:1 1 260px;min-width:0}
.bfu-bar .bfu-text strong{display:block;font-size:14.5px;font-weight:700;color:#E2C27C}
.bfu-text p{margin:4px 0 0;font-size:13px;color:#D6E2EE;white-space:pre-line;overflow-wrap:anywhere}
.bfu-text p.bfu-note{color:#F3E6C4}
.bfu-acts{display:flex;gap:8px;flex-shrink:0}
.bfu-btn{border-radius:10px;padding:8px 16px;font:inherit;font-weight:600;font-size:13.5px;border:1px solid #E2C27C;cursor:pointer}
.bfu-go{background:#E2C27C;color:#011F36}
.bfu-later{background:transparent;color:#E2C27C}
.bfu-btn:focus-visible{outline:2px solid #F6F9FC;outline-offset:2px}
.bfu-btn:disabled{opacity:.6;cursor:default}
@media (max-width:480px){.bfu-bar .bfu-acts{flex-basis:100%}.bfu-bar .bfu-acts .bfu-btn{flex:1}}
.bfu-card{box-sizing:border-box;background:var(--bfl-surface,var(--surface,#012B4A));border:1px solid var(--bfl-border,rgba(226,194,124,.22));border-radius:14px;padding:16px;color:var(--text,#F6F9FC);display:flex;flex-wrap:wrap;align-items:center;gap:10px 16px}
.bfu-card .bfu-text{flex:1 1 220px}
.bfu-card h3{margin:0 0 4px;font-size:1.05rem}
.bfu-card .bfu-text p{margin:0;font-size:.9rem;color:var(--muted,#B4C7DA)}
`;

function addStyleOnce(): void {
  if (document.getElementById(CSS_ID)) return;
  const style = document.createElement('style');
  style.id = CSS_ID;
  style.textContent = CSS;
  document.head.appendChild(style);
}

let bar: HTMLElement | null = null;

function button(label: string, classes: string, onClick: () => void): HTMLButtonElement {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = classes;
  b.textContent = label;
  b.addEventListener('click', onClick);
  return b;
}

function showBar(rec: UpdateRecord, app: string, openUrl: (url: string) => unknown): void {
  bar?.remove();
  addStyleOnce();
  const el = document.createElement('div');
  el.className = 'bfu-bar';
  el.setAttribute('role', rec.required ? 'alertdialog' : 'status');
  el.setAttribute('aria-live', 'polite');

  const textBlock = document.createElement('div');
  textBlock.className = 'bfu-text';
  const title = document.createElement('strong');
  title.textContent = `${app} ${rec.version} is available`;
  textBlock.append(title);
  // The notes come from the network: text only.
  const notes = rec.notes.trim();
  if (notes) {
    const p = document.createElement('p');
    p.textContent = notes;
    textBlock.append(p);
  }
  if (rec.required) {
    const p = document.createElement('p');
    p.className = 'bfu-note';
    p.textContent = rec.requiredNote || `This update is required: install ${app} ${rec.version} to keep using ${app}.`;
    textBlock.append(p);
  }

  const acts = document.createElement('div');
  acts.className = 'bfu-acts';
  const remove = () => {
    el.remove();
    if (bar === el) bar = null;
  };
  if (rec.url) {
    const url = rec.url;
    acts.append(
      button('Download', 'bfu-btn bfu-go', () => {
        try {
          Promise.resolve(openUrl(url)).catch(() => undefined);
        } catch {
          // Opening the address is best effort.
        }
        if (!rec.required) remove();
      }),
    );
  }
  if (!rec.required) acts.append(button('Later', 'bfu-btn bfu-later', remove));

  el.append(textBlock, acts);
  document.body.append(el);
  bar = el;
}

/** Builds the status card inside `host`; answers the function that removes it again. */
export function mountUpdateCard(
  host: HTMLElement | null | undefined,
  notice: UpdateNotice | null | undefined,
): () => void {
  if (!host || !notice || !notice.enabled) return () => undefined;
  addStyleOnce();
  const card = document.createElement('div');
  card.className = 'bfu-card';
  const textBlock = document.createElement('div');
  textBlock.className = 'bfu-text';
  const h = document.createElement('h3');
  h.textContent = 'Updates';
  const p = document.createElement('p');
  p.textContent = notice.status();
  textBlock.append(h, p);
  const btn = button('Check for Updates', 'bfu-btn bfu-go', () => {
    btn.disabled = true;
    void notice.check(true).finally(() => {
      btn.disabled = false;
    });
  });
  card.append(textBlock, btn);
  host.append(card);
  const off = notice.onStatus((s) => {
    p.textContent = s;
  });
  return () => {
    off();
    card.remove();
  };
}
