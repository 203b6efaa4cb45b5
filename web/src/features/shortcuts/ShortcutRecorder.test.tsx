// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ShortcutRecorder } from './ShortcutRecorder';

vi.hoisted(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

let root: Root;
let host: HTMLDivElement;
let value: string;
const onChange = vi.fn((next: string) => {
  value = next;
  render();
});

function render() {
  act(() => root.render(<ShortcutRecorder value={value} onChange={onChange} />));
}
const field = () => host.querySelector('input')!;
function key(init: KeyboardEventInit) {
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  act(() => void field().dispatchEvent(e));
  return e;
}

beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  value = 'CommandOrControl+Shift+2';
  onChange.mockClear();
  render();
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe('ShortcutRecorder', () => {
  it('shows the display form, or None for no shortcut', () => {
    expect(field().value).toBe('Ctrl+Shift+2');
    value = '';
    render();
    expect(field().value).toBe('None');
    expect(field().readOnly).toBe(true);
  });

  it('records Ctrl+S when focused and stops recording', () => {
    act(() => field().focus());
    expect(field().value).toBe('Press the keys…');
    expect(field().className).toContain('recording');
    key({ key: 'Control', code: 'ControlLeft', ctrlKey: true });
    expect(field().value).toBe('Press the keys…');
    const e = key({ key: 's', code: 'KeyS', ctrlKey: true });
    expect(e.defaultPrevented).toBe(true);
    expect(onChange).toHaveBeenCalledWith('CommandOrControl+S');
    expect(document.activeElement).not.toBe(field());
    expect(field().value).toBe('Ctrl+S');
  });

  it('keeps waiting on a plain letter and keeps Tab from moving the focus', () => {
    act(() => field().focus());
    expect(key({ key: 'a', code: 'KeyA' }).defaultPrevented).toBe(true);
    expect(key({ key: 'Tab', code: 'Tab' }).defaultPrevented).toBe(true);
    expect(onChange).not.toHaveBeenCalled();
    expect(field().value).toBe('Press the keys…');
  });

  it('Escape and leaving the field keep the value; Backspace clears it', () => {
    act(() => field().focus());
    key({ key: 'Escape', code: 'Escape' });
    expect(onChange).not.toHaveBeenCalled();
    expect(field().value).toBe('Ctrl+Shift+2');
    act(() => field().focus());
    act(() => field().blur());
    expect(field().value).toBe('Ctrl+Shift+2');
    act(() => field().focus());
    key({ key: 'Backspace', code: 'Backspace' });
    expect(onChange).toHaveBeenCalledWith('');
    expect(field().value).toBe('None');
  });
});
