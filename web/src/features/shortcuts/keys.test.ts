import { describe, expect, it, vi } from 'vitest';
import {
  displayAccelerator,
  recordKey,
  registerShortcuts,
  shortcutProblem,
  type HotkeyService,
  type KeyPress,
} from './keys';

const press = (code: string, key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('recordKey', () => {
  it.each([
    ['Ctrl and S', press('KeyS', 's', { ctrlKey: true }), { do: 'set', accel: 'CommandOrControl+S' }],
    ['the Windows key and S', press('KeyS', 's', { metaKey: true }), { do: 'set', accel: 'CommandOrControl+S' }],
    [
      'Shift, Alt and 4 in fixed order',
      press('Digit4', '$', { shiftKey: true, altKey: true }),
      { do: 'set', accel: 'Alt+Shift+4' },
    ],
    [
      'all three modifiers',
      press('KeyA', 'A', { ctrlKey: true, altKey: true, shiftKey: true }),
      { do: 'set', accel: 'CommandOrControl+Alt+Shift+A' },
    ],
    ['a plain letter', press('KeyA', 'a'), { do: 'ignore' }],
    ['a plain digit', press('Digit2', '2'), { do: 'ignore' }],
    ['Enter', press('Enter', 'Enter'), { do: 'ignore' }],
    ['Space', press('Space', ' '), { do: 'ignore' }],
    ['an arrow key', press('ArrowLeft', 'ArrowLeft'), { do: 'ignore' }],
    ['Ctrl alone', press('ControlLeft', 'Control', { ctrlKey: true }), { do: 'ignore' }],
    ['Shift alone', press('ShiftRight', 'Shift', { shiftKey: true }), { do: 'ignore' }],
    ['F9 alone', press('F9', 'F9'), { do: 'set', accel: 'F9' }],
    ['F12 with Shift', press('F12', 'F12', { shiftKey: true }), { do: 'set', accel: 'Shift+F12' }],
    ['Print Screen alone', press('PrintScreen', 'PrintScreen'), { do: 'set', accel: 'PrintScreen' }],
    ['Page Down alone', press('PageDown', 'PageDown'), { do: 'set', accel: 'PageDown' }],
    ['Ctrl and Space', press('Space', ' ', { ctrlKey: true }), { do: 'set', accel: 'CommandOrControl+Space' }],
    ['Escape', press('Escape', 'Escape'), { do: 'cancel' }],
    ['Backspace', press('Backspace', 'Backspace'), { do: 'clear' }],
    ['Delete', press('Delete', 'Delete'), { do: 'clear' }],
  ])('%s', (_name, e, want) => {
    expect(recordKey(e)).toEqual(want);
  });
});

describe('displayAccelerator', () => {
  it.each([
    ['CommandOrControl+Shift+2', 'Ctrl+Shift+2'],
    ['PrintScreen', 'PrintScreen'],
    ['', ''],
    [' CommandOrControl + S ', 'Ctrl+S'],
  ])('%j shows as %j', (accel, shown) => expect(displayAccelerator(accel)).toBe(shown));
});

function service(refuse: string[] = []) {
  const calls: string[] = [];
  const handlers = new Map<string, (state: string) => void>();
  const svc: HotkeyService = {
    unregisterAll: vi.fn(async () => {
      calls.push('unregisterAll');
      handlers.clear();
    }),
    register: vi.fn(async (accel: string, h: (state: string) => void) => {
      calls.push(accel);
      if (refuse.includes(accel)) throw 'shortcut is held by another program';
      handlers.set(accel, h);
    }),
  };
  return { svc, calls, handlers };
}

const KEYS = {
  region: 'PrintScreen',
  scroll: 'CommandOrControl+Shift+2',
  full: 'CommandOrControl+Shift+3',
  grids: 'CommandOrControl+Shift+4',
};

describe('registerShortcuts', () => {
  it('clears, then registers the four in order and starts the capture on a press only', async () => {
    const { svc, calls, handlers } = service();
    const start = vi.fn();
    expect(await registerShortcuts(KEYS, svc, start)).toEqual({ note: '', refused: {} });
    expect(calls).toEqual([
      'unregisterAll',
      'PrintScreen',
      'CommandOrControl+Shift+2',
      'CommandOrControl+Shift+3',
      'CommandOrControl+Shift+4',
    ]);
    handlers.get('CommandOrControl+Shift+2')!('Released');
    expect(start).not.toHaveBeenCalled();
    handlers.get('CommandOrControl+Shift+2')!('Pressed');
    expect(start).toHaveBeenCalledWith('scroll');
  });

  it('registers trimmed texts, skips empty ones and names failures as stored', async () => {
    const { svc, calls } = service(['CommandOrControl+Shift+3', 'F9']);
    const run = await registerShortcuts(
      { ...KEYS, region: '', full: '  CommandOrControl+Shift+3 ', grids: 'F9' },
      svc,
      vi.fn(),
    );
    expect(calls).toEqual(['unregisterAll', 'CommandOrControl+Shift+2', 'CommandOrControl+Shift+3', 'F9']);
    expect(run?.note).toBe(
      "Couldn't use   CommandOrControl+Shift+3 , F9 — another app may own it, or it isn't a valid key combination.",
    );
    // Each refused action keeps the service's reason, for the home page.
    expect(run?.refused).toEqual({
      full: 'shortcut is held by another program',
      grids: 'shortcut is held by another program',
    });
  });

  it('goes on when clearing fails', async () => {
    const { svc, calls } = service();
    svc.unregisterAll = async () => {
      throw 'no';
    };
    expect((await registerShortcuts(KEYS, svc, vi.fn()))?.note).toBe('');
    expect(calls).toHaveLength(4);
  });

  it('a run superseded while clearing registers nothing', async () => {
    const { svc, calls } = service();
    let release!: () => void;
    const slow: HotkeyService = {
      unregisterAll: () => new Promise<void>((r) => (release = r)),
      register: svc.register,
    };
    const first = registerShortcuts(KEYS, slow, vi.fn());
    await Promise.resolve();
    const second = registerShortcuts({ ...KEYS, region: '' }, svc, vi.fn());
    expect((await second)?.note).toBe('');
    release();
    expect(await first).toBeNull();
    expect(calls).toEqual([
      'unregisterAll',
      'CommandOrControl+Shift+2',
      'CommandOrControl+Shift+3',
      'CommandOrControl+Shift+4',
    ]);
  });
});

describe('shortcutProblem', () => {
  it.each([
    [
      'shortcut PrintScreen is held by another program',
      'PrintScreen is taken by another program, so it does nothing here.',
    ],
    ['system-wide shortcuts need an X11 display', 'Shortcuts need an X11 session: PrintScreen does nothing here.'],
    ['invalid shortcut PrintScreen', "PrintScreen can't be used as a shortcut here."],
    ['the key of PrintScreen is not on this keyboard', "PrintScreen can't be used as a shortcut here."],
  ])('%s', (refusal, said) => expect(shortcutProblem('PrintScreen', refusal)).toBe(said));
});
