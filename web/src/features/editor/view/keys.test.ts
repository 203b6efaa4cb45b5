// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { editorKey, typingTarget, type KeyPress, type KeyState } from './keys';

const press = (key: string, mods: string = '', code = ''): KeyPress => ({
  key,
  code: code || (key === ' ' ? 'Space' : ''),
  ctrlKey: mods.includes('c'),
  metaKey: mods.includes('m'),
  shiftKey: mods.includes('s'),
  altKey: mods.includes('a'),
});
const none: KeyState = { hasSelection: false, hasCrop: false, canPaste: false };
const sel: KeyState = { ...none, hasSelection: true };

describe('the editor key table', () => {
  it.each([
    ['Space', press(' '), none, { type: 'space' }, true],
    ['Ctrl+Z', press('z', 'c'), none, { type: 'undo' }, true],
    ['Ctrl+Shift+Z', press('Z', 'cs'), none, { type: 'redo' }, true],
    ['Meta+Z', press('z', 'm'), none, { type: 'undo' }, true],
    ['Ctrl+Y', press('y', 'c'), none, { type: 'redo' }, true],
    ['Ctrl+S', press('s', 'c'), none, { type: 'quickSave' }, true],
    ['Ctrl+Shift+S', press('S', 'cs'), none, { type: 'saveDialog' }, true],
    ['Ctrl+C with a mark', press('c', 'c'), sel, { type: 'copyMark' }, true],
    ['Ctrl+C without', press('c', 'c'), none, { type: 'copyPicture' }, true],
    ['Ctrl+V with marks', press('v', 'c'), { ...none, canPaste: true }, { type: 'paste' }, true],
    ['Ctrl+D', press('d', 'c'), sel, { type: 'duplicate' }, true],
    ['Delete', press('Delete'), sel, { type: 'delete' }, false],
    ['Backspace', press('Backspace'), sel, { type: 'delete' }, false],
    ['Escape with a crop', press('Escape'), { ...none, hasCrop: true }, { type: 'clearCrop' }, false],
    ['Escape', press('Escape'), sel, { type: 'clearSelection' }, false],
    ['Enter with a crop', press('Enter'), { ...none, hasCrop: true }, { type: 'applyCrop' }, false],
    ['0', press('0'), none, { type: 'fit', mode: 'fit' }, false],
    ['Ctrl+0', press('0', 'c'), none, { type: 'fit', mode: 'fit' }, false],
    ['1', press('1'), none, { type: 'fit', mode: '100' }, false],
    ['+', press('+', 's'), none, { type: 'zoom', factor: 1.25 }, false],
    ['=', press('='), none, { type: 'zoom', factor: 1.25 }, false],
    ['-', press('-'), none, { type: 'zoom', factor: 0.8 }, false],
    ['ArrowRight at scale 2', press('ArrowRight'), sel, { type: 'nudge', dx: 2, dy: 0 }, true],
    ['Shift+ArrowUp at scale 2', press('ArrowUp', 's'), sel, { type: 'nudge', dx: 0, dy: -20 }, true],
    ['a', press('a'), none, { type: 'tool', id: 'arrow' }, false],
    ['Shift+S', press('S', 's'), none, { type: 'tool', id: 'spotlight' }, false],
    ['C', press('c'), none, { type: 'tool', id: 'crop' }, false],
  ])('%s', (_name, e, st, action, prevent) => {
    expect(editorKey(e, st, 2)).toEqual({ action, preventDefault: prevent });
  });

  it.each([
    ['Ctrl+V with an empty marks clipboard', press('v', 'c'), none],
    ['Alt+S', press('s', 'a'), none],
    ['Ctrl+Shift+T', press('T', 'cs'), none],
    ['an arrow key without a selection', press('ArrowLeft'), none],
    ['Enter without a crop', press('Enter'), none],
    ['F5', press('F5'), none],
  ])('%s does nothing', (_name, e, st) => {
    expect(editorKey(e, st, 1)).toBeNull();
  });
});

describe('keys that belong to the control that has the focus', () => {
  const input = (type: string) => {
    const el = document.createElement('input');
    el.type = type;
    return el;
  };
  it.each([
    ['a text field', input('text'), true],
    ['a number field', input('number'), true],
    // The style bar's sliders and colour picker take arrows and Delete themselves.
    ['a style slider', input('range'), true],
    ['the colour picker', input('color'), true],
    ['a list', document.createElement('select'), true],
    ['the text box', document.createElement('textarea'), true],
    ['a tool button', document.createElement('button'), false],
    ['a check box', input('checkbox'), false],
    ['the stage', document.createElement('canvas'), false],
  ])('%s', (_what, el, typing) => {
    expect(typingTarget(el)).toBe(typing);
  });
});
