import { afterEach, beforeAll, describe, expect, it } from 'vitest';

import {
  display_name,
  filter_counts,
  format_item_time,
  matches_filter,
  resetTimeFormatsForTest,
  source_label,
  split_tags,
  thumb_url,
  utc_day,
  type FilterKey,
  type Item,
} from './library';

// Local evening on the 4th is already the 5th in UTC.
const EVENING = Date.UTC(2026, 2, 5, 3, 30);
let savedTz: string | undefined;

beforeAll(() => {
  savedTz = process.env.TZ;
  process.env.TZ = 'America/Los_Angeles';
  resetTimeFormatsForTest();
  return () => {
    process.env.TZ = savedTz;
    resetTimeFormatsForTest();
  };
});

let seq = 0;
function item(over: Partial<Item> = {}): Item {
  seq += 1;
  return {
    id: `1700000000000-${seq}`,
    name: '',
    source: 'region',
    created: EVENING,
    modified: EVENING,
    w: 800,
    h: 600,
    tags: [],
    edited: false,
    inProgress: false,
    deleted: null,
    ...over,
  };
}

describe('matches_filter', () => {
  const cases: [string, Partial<Item>, FilterKey[]][] = [
    ['plain region', {}, ['all', 'originals']],
    ['edited', { edited: true }, ['all', 'edited']],
    ['in progress', { inProgress: true }, ['all', 'progress']],
    ['edited and in progress', { edited: true, inProgress: true }, ['all', 'edited', 'progress']],
    ['scroll', { source: 'scroll' }, ['all', 'originals', 'scrolling']],
    ['grids', { source: 'grids' }, ['all', 'originals', 'scrolling']],
    ['camera', { source: 'camera' }, ['all', 'originals', 'camera']],
    ['photo', { source: 'photo' }, ['all', 'originals', 'camera']],
    ['photos', { source: 'photos', edited: true }, ['all', 'edited', 'camera']],
    ['in the Bin', { source: 'scroll', edited: true, deleted: 5 }, ['bin']],
    ['in the Bin since time 0', { deleted: 0 }, ['bin']],
  ];
  const keys: FilterKey[] = ['all', 'originals', 'edited', 'progress', 'scrolling', 'camera', 'bin'];
  it.each(cases)('%s passes exactly its filters', (_what, over, passes) => {
    const it = item(over);
    expect(keys.filter((k) => matches_filter(it, k, ''))).toEqual(passes);
  });

  it('counts per filter ignore the query and keep Bin items out of All', () => {
    const counts = filter_counts([item(), item({ deleted: 1 }), item({ source: 'grids' })]);
    expect(counts).toEqual({ all: 2, originals: 2, edited: 0, progress: 0, scrolling: 1, camera: 0, bin: 1 });
  });
});

describe('labels and names', () => {
  it.each([
    ['region', 'Region'],
    ['full', 'Full Screen'],
    ['all', 'All Screens'],
    ['scroll', 'Scrolling Page'],
    ['camera', 'Long Document'],
    ['photos', 'Stitched Photos'],
    ['file', 'Opened Picture'],
    ['shot', 'Screen'],
    ['screenshot', 'Screenshot'],
    ['éclair', 'Éclair'],
    ['', ''],
    ['toString', 'ToString'],
  ])('source_label(%j) is %j', (source, label) => {
    expect(source_label(source)).toBe(label);
  });

  it('display_name is the name, else the source label and the creation time', () => {
    expect(display_name(item({ name: 'Invoice' }))).toBe('Invoice');
    expect(display_name(item({ source: 'scroll' }))).toBe(`Scrolling Page ${format_item_time(EVENING)}`);
  });

  it('the creation time is local; the day searched for is also the UTC one', () => {
    const shown = format_item_time(EVENING);
    expect(shown).toMatch(/ · /);
    expect(shown).toMatch(/4/);
    expect(shown).not.toMatch(/\b5\b/);
    expect(utc_day(EVENING)).toBe('2026-03-05');
    expect(utc_day(Date.UTC(987, 0, 9))).toBe('0987-01-09');
  });

  it('a time past the range of dates shows no time instead of failing', () => {
    const far = 2 ** 63;
    expect(format_item_time(far)).toBe('');
    expect(utc_day(far)).toBe('');
    expect(display_name(item({ created: far, source: 'file' }))).toBe('Opened Picture ');
  });

  it('times of one day keep their own minutes', () => {
    const later = EVENING + 61 * 60_000;
    expect(format_item_time(later)).not.toBe(format_item_time(EVENING));
    expect(format_item_time(later).split(' · ')[0]).toBe(format_item_time(EVENING).split(' · ')[0]);
  });

  it('thumbnails are asked anew after each change of the item', () => {
    expect(thumb_url({ id: '17-3', modified: 42 })).toBe('zcap://localhost/lib/17-3/thumb?m=42');
  });

  it('the tags text is split at every comma and nothing else', () => {
    expect(split_tags('work, ,,Tax ')).toEqual(['work', ' ', '', 'Tax ']);
    expect(split_tags('')).toEqual(['']);
  });
});

describe('search', () => {
  const scroll = item({ source: 'scroll', tags: ['Receipts', 'tax 2026'] });
  const named = item({ name: 'Quarterly Report', source: 'screenshot' });
  const binned = item({ source: 'scroll', deleted: 9 });

  afterEach(() => resetTimeFormatsForTest());

  it.each([
    ['  SCROLLING   page ', scroll, true],
    ['page scrolling', scroll, true],
    ['scrolling pages', scroll, false],
    ['receipts', scroll, true],
    ['TAX 2026', scroll, true],
    ['quarter rep', named, true],
    ['screenshot', named, true],
    ['2026-03-05', scroll, true],
    ['2026-03-04', scroll, false],
    ['   ', named, true],
  ] as const)('%j against the item gives %s', (query, it, passes) => {
    expect(matches_filter(it, 'all', query)).toBe(passes);
  });

  it('finds the local date as shown on the card', () => {
    const shownDate = format_item_time(EVENING).split(' · ')[0];
    expect(matches_filter(scroll, 'all', shownDate)).toBe(true);
  });

  it('the search runs inside the filter', () => {
    expect(matches_filter(binned, 'all', 'scrolling')).toBe(false);
    expect(matches_filter(binned, 'bin', 'scrolling')).toBe(true);
  });
});
