import { describe, expect, it } from 'vitest';
import { defaultSettings, loadSettings, SETTINGS_KEY, settingsFromText, storeSettings } from './settings';

describe('settings loading', () => {
  it.each([
    ['no stored text', null],
    ['null', 'null'],
    ['false', 'false'],
    ['zero', '0'],
    ['an empty string', '""'],
    ['text that is not JSON', '{"delay": 3'],
    ['an array', '[1,2]'],
    ['a number', '5'],
    ['a text', '"settings"'],
  ])('%s gives the defaults', (_what, text) => {
    const s = settingsFromText(text);
    expect(s).toEqual(defaultSettings());
    expect(s.keys.region).toBe('PrintScreen');
  });

  it.each([
    ['an old record has its region key migrated', undefined, 'PrintScreen'],
    ['a version 1 record too', 1, 'PrintScreen'],
    ['a version 2 record keeps its choice', 2, 'CommandOrControl+Shift+1'],
  ])('%s', (_what, keysV, region) => {
    const stored: Record<string, unknown> = { keys: { region: 'CommandOrControl+Shift+1' } };
    if (keysV !== undefined) stored.keysV = keysV;
    const s = settingsFromText(JSON.stringify(stored));
    expect(s.keys).toEqual({ ...defaultSettings().keys, region });
    expect(s.keysV).toBe(2);
  });

  it('lays nested groups over their defaults key by key and keeps unknown keys', () => {
    const s = settingsFromText(JSON.stringify({ scroll: { auto: true }, delay: 5, later: 'x', cam: 'bad' }));
    expect(s.scroll).toEqual({ ...defaultSettings().scroll, auto: true });
    expect(s.delay).toBe(5);
    expect(s.later).toBe('x');
    expect(s.cam).toEqual(defaultSettings().cam);
  });

  // A field of the wrong type (an old version's bug, a hand edit) must never reach the views:
  // it takes its default and the fields beside it keep their stored values.
  it.each([
    ['a shortcut that is null', { keys: { region: null, full: 'F9' } }, { keys: { full: 'F9' } }],
    ['a shortcut that is a number', { keys: { scroll: 5 } }, {}],
    ['a format that is null', { autoFormat: null, quality: 70 }, { quality: 70 }],
    ['a flag that is a text', { copyAfter: 'yes', autoSave: true }, { autoSave: true }],
    ['a delay that is a text', { delay: '3' }, {}],
    ['a folder that is an object', { folder: { path: '/x' } }, {}],
    [
      'scroll values of the wrong types',
      { scroll: { auto: 1, settleMs: '900', down: false } },
      { scroll: { down: false } },
    ],
    [
      'camera values of the wrong types',
      { cam: { res: 1080, torch: 'on', deviceId: 'cam-2' } },
      { cam: { deviceId: 'cam-2' } },
    ],
    [
      'editor values of the wrong types',
      { editor: { width: 'big', color: 7, bold: false } },
      { editor: { bold: false } },
    ],
    ['a whole group that is a list', { keys: ['PrintScreen'] }, {}],
  ])('%s takes the default for that field only', (_what, stored, kept) => {
    const s = settingsFromText(JSON.stringify(stored));
    const d = defaultSettings();
    const want: Record<string, unknown> = { ...d, ...kept };
    for (const g of ['scroll', 'keys', 'cam', 'editor'] as const) {
      want[g] = { ...d[g], ...((kept as Record<string, object>)[g] ?? {}) };
    }
    expect(s).toEqual(want);
  });

  it('keeps keys it does not know, in the groups too, whatever their type', () => {
    const s = settingsFromText(JSON.stringify({ later: null, cam: { zoom: 2 }, editor: { glow: 'x' } }));
    expect(s.later).toBeNull();
    expect(s.cam.zoom).toBe(2);
    expect(s.editor.glow).toBe('x');
  });

  it('migrates the region key of a record whose version is not a number', () => {
    const s = settingsFromText(JSON.stringify({ keysV: '2', keys: { region: 'CommandOrControl+Shift+1' } }));
    expect(s.keys.region).toBe('PrintScreen');
    expect(s.keysV).toBe(2);
  });

  it('survives a storage that refuses reads and writes', () => {
    const broken = {
      getItem: () => {
        throw new Error('SecurityError');
      },
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    };
    expect(loadSettings(broken)).toEqual(defaultSettings());
    expect(() => storeSettings(defaultSettings(), broken)).not.toThrow();
  });

  it('stores the whole record as compact JSON under its key', () => {
    const saved = new Map<string, string>();
    const s = { ...defaultSettings(), folder: '/p' };
    storeSettings(s, { setItem: (k, v) => void saved.set(k, v) });
    expect(saved.get(SETTINGS_KEY)).toBe(JSON.stringify(s));
    expect(loadSettings({ getItem: (k) => saved.get(k) ?? null })).toEqual(s);
  });
});
