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
