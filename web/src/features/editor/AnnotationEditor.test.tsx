// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { stubPictures } from '../../testing/pictures';
import { defaultSettings } from '../../lib/settings';
import { AnnotationEditor } from './AnnotationEditor';
import { MARKS_CLIPBOARD_KEY } from './tools/clipboard';

vi.hoisted(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

let root: Root;
let host: HTMLDivElement;

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });

const rect = (id: number) => ({ id, kind: 'rect', x1: 10, y1: 10, x2: 60, y2: 40, color: '#ef4444' });
const putClipboard = (n: number) =>
  localStorage.setItem(
    MARKS_CLIPBOARD_KEY,
    JSON.stringify({ w: 400, h: 300, shapes: Array.from({ length: n }, (_, i) => rect(i + 1)) }),
  );

async function mount() {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () =>
    root.render(
      <AnnotationEditor
        pic={{ url: 'zcap://localhost/result/1', w: 400, h: 300, source: 'region', id: 1 }}
        settings={defaultSettings()}
        update={() => undefined}
        toast={() => undefined}
        onClose={() => undefined}
      />,
    ),
  );
  await flush();
}

const pasteButton = () => [...host.querySelectorAll('button')].find((b) => b.title.startsWith('Paste copied marks'));
const deleteButton = () => [...host.querySelectorAll('button')].find((b) => b.title === 'Delete (Del)');
const key = async (target: EventTarget, k: string, extra: KeyboardEventInit = {}) => {
  await act(async () => target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, ...extra })));
  await flush();
};

beforeEach(() => {
  localStorage.clear();
  stubPictures(400, 300);
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the marks clipboard count', () => {
  it('follows copies made in other windows: read again on focus and on storage changes', async () => {
    await mount();
    expect(pasteButton()).toBeUndefined();

    putClipboard(1);
    await act(async () =>
      window.dispatchEvent(new StorageEvent('storage', { key: MARKS_CLIPBOARD_KEY, storageArea: localStorage })),
    );
    expect(pasteButton()?.textContent).toContain('Paste Mark');

    putClipboard(3);
    await act(async () => window.dispatchEvent(new FocusEvent('focus')));
    expect(pasteButton()?.textContent).toContain('Paste 3 Marks');

    localStorage.removeItem(MARKS_CLIPBOARD_KEY);
    await act(async () => window.dispatchEvent(new StorageEvent('storage', { key: null })));
    expect(pasteButton()).toBeUndefined();
  });
});

describe('keys while a style control has the focus', () => {
  it('move the control, not the selected mark; Delete removes the mark only from elsewhere', async () => {
    putClipboard(1);
    await mount();
    await key(window, 'v', { ctrlKey: true, code: 'KeyV' }); // one pasted mark is selected
    expect(deleteButton()).toBeTruthy();
    const copied = () => JSON.parse(localStorage.getItem(MARKS_CLIPBOARD_KEY)!).shapes[0];
    await key(window, 'c', { ctrlKey: true, code: 'KeyC' });
    const before = copied();

    for (const control of [
      host.querySelector<HTMLInputElement>('input[type="range"]')!,
      host.querySelector<HTMLInputElement>('input[type="color"]')!,
    ]) {
      control.focus();
      await key(control, 'ArrowRight');
      await key(control, 'Delete');
      expect(deleteButton(), control.type).toBeTruthy();
      control.blur();
    }
    await key(window, 'c', { ctrlKey: true, code: 'KeyC' });
    expect(copied()).toEqual(before);

    await key(document.body, 'Delete');
    expect(deleteButton()).toBeUndefined();
  });
});
