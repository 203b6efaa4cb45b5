import { afterEach, describe, expect, it } from 'vitest';
import { setTextMeasurer } from '../model/measure';
import type { Mark } from '../model/marks';
import { textBoxLayout } from './TextBox';

const view = { ox: 10, oy: 20, z: 0.5 };
const text = (t: string, size = 40): Mark => ({ id: 1, kind: 'text', x1: 100, y1: 60, x2: 100, y2: 60, text: t, size });

describe('the text box of a text mark', () => {
  afterEach(() => setTextMeasurer(null));

  it('is as wide as the longest line in the mark font at the zoom, plus two letters, and grows as it is typed', () => {
    // Wide letters: 1.1 em each, far wider than an average letter.
    setTextMeasurer((t, font) => t.length * 1.1 * Number(/(\d+(?:\.\d+)?)px/.exec(font)![1]));
    const fs = 40 * view.z;
    const at = textBoxLayout(text('Hello Tamberlyn'), view);
    expect(at.left).toBe(10 + 100 * 0.5);
    expect(at.top).toBe(20 + 60 * 0.5);
    expect(at.fs).toBe(fs);
    expect(at.width).toBeCloseTo(15 * 1.1 * fs + 2 * fs * 0.6);
    const longer = textBoxLayout(text('Hello Tamberlyn, again'), view);
    expect(longer.width).toBeGreaterThan(at.width);
    // Lines count one by one: the longest decides.
    expect(textBoxLayout(text('Hi\nHello Tamberlyn\nyo'), view).width).toBeCloseTo(at.width);
  });

  it('keeps its smallest width for short or empty text', () => {
    setTextMeasurer((t) => t.length * 5);
    expect(textBoxLayout(text(''), view).width).toBe(120);
    expect(textBoxLayout(text('ab'), view).width).toBe(120);
  });
});
