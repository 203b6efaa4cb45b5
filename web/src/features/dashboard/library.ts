// The library's records as the back end sends them, the client of its commands, and the
// pure rules of the Dashboard: labels, names, times, filters and search.
import { callCommand, invokeWithBody, type Bytes } from '../../lib/ipc';
import { schemeUrl } from '../../lib/scheme';
import type { LibOpenReply } from '../../lib/types';

/** One library item, read by key from `lib_list`, `lib_update` and `lib_save_edited`. */
export interface Item {
  id: string;
  name: string;
  source: string;
  /** Milliseconds since the Unix epoch. */
  created: number;
  modified: number;
  w: number;
  h: number;
  tags: string[];
  edited: boolean;
  inProgress: boolean;
  /** When the item was put in the Bin; null while it is not there. */
  deleted: number | null;
  /** Absent or false once the picture is on disk. */
  writing?: boolean;
}

export interface LibListReply {
  root: string;
  items: Item[];
}

export type BinAction = 'bin' | 'restore' | 'purge';

/** What the editor's project save sends as its base picture. */
export type ProjectBase = 'keep' | 'original' | 'new';

/** The library commands; each answers the command's value or rejects with its error text. */
export const LibraryClient = {
  list(): Promise<LibListReply> {
    return callCommand('lib_list');
  },
  update(id: string, fields: { name?: string; tags?: string[] }): Promise<Item> {
    return callCommand('lib_update', { id, ...fields });
  },
  bin(ids: string[], action: BinAction): Promise<null> {
    return callCommand('lib_bin', { ids, action });
  },
  open(id: string, original = false): Promise<LibOpenReply> {
    return callCommand('lib_open', { id, original });
  },
  exportTo(ids: string[], folder: string): Promise<string[]> {
    return callCommand('lib_export', { ids, folder });
  },
  saveProject(id: string, project: string, base: ProjectBase, png?: Bytes): Promise<null> {
    return invokeWithBody('lib_save_project', png ?? new Uint8Array(0), { id, project, base });
  },
  saveEdited(id: string, png: Bytes): Promise<Item> {
    return invokeWithBody('lib_save_edited', png, { id });
  },
};

export type FilterKey = 'all' | 'originals' | 'edited' | 'progress' | 'scrolling' | 'camera' | 'bin';

const live = (test: (it: Item) => boolean) => (it: Item) => it.deleted == null && test(it);

/** The filters in the order of their buttons. */
export const dashboard_filters: readonly { key: FilterKey; label: string; test: (it: Item) => boolean }[] = [
  { key: 'all', label: 'All', test: live(() => true) },
  { key: 'originals', label: 'Originals', test: live((it) => !it.edited && !it.inProgress) },
  { key: 'edited', label: 'Edited', test: live((it) => it.edited) },
  { key: 'progress', label: 'In Progress', test: live((it) => it.inProgress) },
  { key: 'scrolling', label: 'Scrolling', test: live((it) => it.source === 'scroll' || it.source === 'grids') },
  {
    key: 'camera',
    label: 'Camera',
    test: live((it) => it.source === 'camera' || it.source === 'photo' || it.source === 'photos'),
  },
  { key: 'bin', label: 'Bin', test: (it) => it.deleted != null },
];

const FILTER_TESTS = new Map(dashboard_filters.map((f) => [f.key, f.test]));

export const source_labels: Readonly<Record<string, string>> = {
  region: 'Region',
  window: 'Window',
  full: 'Full Screen',
  all: 'All Screens',
  scroll: 'Scrolling Page',
  grids: 'Scrolling Grids',
  camera: 'Long Document',
  photo: 'Photo',
  photos: 'Stitched Photos',
  file: 'Opened Picture',
  shot: 'Screen',
};

/** The label of a source; an unknown source shows as itself with a capital first letter. */
export function source_label(source: string): string {
  if (Object.prototype.hasOwnProperty.call(source_labels, source)) return source_labels[source];
  const first = source.codePointAt(0);
  if (first === undefined) return '';
  const head = String.fromCodePoint(first);
  return head.toUpperCase() + source.slice(head.length);
}

/** The address of an item's thumbnail; the query changes with every change of the item. */
export function thumb_url(item: Pick<Item, 'id' | 'modified'>): string {
  return schemeUrl(`/lib/${item.id}/thumb?m=${item.modified}`);
}

// The locale's formatting is the costly part of a search over thousands of items, yet the
// items share few days and at most 1440 clock times: each is formatted once.
let dateFormat: Intl.DateTimeFormat | null = null;
let timeFormat: Intl.DateTimeFormat | null = null;
const dayTexts = new Map<number, string>();
const clockTexts = new Map<number, string>();

/** Local date and time in the user's locale, e.g. "Mar 5, 2026 · 14:07". */
export function format_item_time(ms: number): string {
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '';
  const day = d.getFullYear() * 10000 + d.getMonth() * 100 + d.getDate();
  let date = dayTexts.get(day);
  if (date === undefined) {
    dateFormat ??= new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
    date = dateFormat.format(d);
    dayTexts.set(day, date);
  }
  const minute = d.getHours() * 60 + d.getMinutes();
  let clock = clockTexts.get(minute);
  if (clock === undefined) {
    timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
    clock = timeFormat.format(d);
    clockTexts.set(minute, clock);
  }
  return `${date} · ${clock}`;
}

/** For tests that change the time zone or locale. */
export function resetTimeFormatsForTest(): void {
  dateFormat = null;
  timeFormat = null;
  dayTexts.clear();
  clockTexts.clear();
}

/** The creation day in UTC as year-month-day. */
export function utc_day(ms: number): string {
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '';
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${String(d.getUTCFullYear()).padStart(4, '0')}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

export function display_name(item: Pick<Item, 'name' | 'source' | 'created'>): string {
  if (item.name !== '') return item.name;
  return `${source_label(item.source)} ${format_item_time(item.created)}`;
}

/** The words an item is found by, lower-cased. */
export function search_text(item: Item): string {
  return [item.name, source_label(item.source), format_item_time(item.created), utc_day(item.created), ...item.tags]
    .join(' ')
    .toLowerCase();
}

/** The words of a query; none for an empty one. */
export function query_words(query: string): string[] {
  const q = query.trim().toLowerCase();
  return q === '' ? [] : q.split(/\s+/);
}

// Records are replaced, never changed, by each load, so an item object's text never goes stale;
// a keystroke then costs only the substring tests.
const searchTexts = new WeakMap<Item, string>();

function cached_search_text(item: Item): string {
  let text = searchTexts.get(item);
  if (text === undefined) {
    text = search_text(item);
    searchTexts.set(item, text);
  }
  return text;
}

/**
 * Builds the search texts of the items in idle time after a load, so that the first
 * keystroke finds them ready. Answers a function that stops the work.
 */
export function warm_search(items: readonly Item[]): () => void {
  if (typeof requestIdleCallback !== 'function') return () => undefined;
  let next = 0;
  let handle = 0;
  const step = (deadline: IdleDeadline) => {
    while (next < items.length && deadline.timeRemaining() > 1) cached_search_text(items[next++]);
    if (next < items.length) handle = requestIdleCallback(step);
  };
  handle = requestIdleCallback(step);
  return () => cancelIdleCallback(handle);
}

export function matches_words(item: Item, words: readonly string[]): boolean {
  if (words.length === 0) return true;
  const hay = cached_search_text(item);
  return words.every((w) => hay.includes(w));
}

/** The filter test, then the search test. */
export function matches_filter(item: Item, key: FilterKey, query: string): boolean {
  const test = FILTER_TESTS.get(key);
  if (!test || !test(item)) return false;
  return matches_words(item, query_words(query));
}

/** How many items pass each filter with an empty query. */
export function filter_counts(items: readonly Item[]): Record<FilterKey, number> {
  const counts = Object.fromEntries(dashboard_filters.map((f) => [f.key, 0])) as Record<FilterKey, number>;
  for (const it of items) for (const f of dashboard_filters) if (f.test(it)) counts[f.key] += 1;
  return counts;
}

/** The pieces of the tags field, split at every comma and sent as typed. */
export function split_tags(text: string): string[] {
  return text.split(',');
}

export const PAGE_SIZE = 120;
export const RELOAD_DEBOUNCE_MS = 250;
export const WRITING_POLL_MS = 1500;

/** The confirmation asked before deleting for good. */
export function purge_question(n: number): string {
  return n === 1
    ? 'Delete this picture for good? This cannot be undone.'
    : `Delete ${n} pictures for good? This cannot be undone.`;
}

export function exported_message(n: number): string {
  return n === 1 ? `Exported ${n} picture` : `Exported ${n} pictures`;
}

export const BIN_DONE: Record<BinAction, string> = {
  bin: 'Moved to the Bin (kept 30 days)',
  restore: 'Restored',
  purge: 'Deleted for good',
};
