// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, ok } from '../../testing/fakeShell';

vi.hoisted(() => {
  (window as Window & { __ZEPHRAN_LABEL?: string }).__ZEPHRAN_LABEL = 'bar-0';
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

import { BarView, REFUSAL_MS } from './BarView';
import { headLine, isWarning, type ScrollProgress } from './progress';

const report = (frames: number, auto: boolean, msg = '', w = 1280, h = 720): ScrollProgress => ({
  frames,
  w,
  h,
  msg,
  auto,
});
const SLOWER = 'Scroll a little slower \u2014 Tamberlyn lost its place. Scroll back a bit to continue.';

describe('head line', () => {
  it.each<[ScrollProgress | null, string]>([
    [null, 'Starting…'],
    [report(1, true), 'Auto-scroll · 1 frame · 1280 × 720 px'],
    [report(0, false), 'Scrolling capture · 0 frames · 1280 × 720 px'],
    [report(2, true), 'Auto-scroll · 2 frames · 1280 × 720 px'],
    [report(12, false, '', 1280, 9410), 'Scrolling capture · 12 frames · 1280 × 9410 px'],
  ])('%j', (p, line) => {
    expect(headLine(p)).toBe(line);
  });

  it('uses the middle dot and the multiplication sign', () => {
    expect(headLine(report(3, true))).toBe('Auto-scroll \u00b7 3 frames \u00b7 1280 \u00d7 720 px');
  });
});

describe('warning', () => {
  it.each<[ScrollProgress | null, boolean]>([
    [null, false],
    [report(3, false, SLOWER), true],
    [report(3, false, 'Scroll the page in any direction, then press Done or Esc'), false],
    [report(3, true, 'Grid 1 of 2: Scroll a little slower'), false],
  ])('%j', (p, on) => {
    expect(isWarning(p)).toBe(on);
  });
});

describe('BarView', () => {
  let root: Root;
  afterEach(async () => {
    await act(async () => root.unmount());
    vi.unstubAllGlobals();
  });

  const flush = () =>
    act(async () => {
      for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
    });

  it('shows each report, turns red on the slow-down message and back, and sends finish and cancel', async () => {
    const shell = fakeShell({
      'plugin:event|listen': () => ok(null),
      'plugin:event|unlisten': () => ok(null),
      'plugin:window|show': () => ok(null),
      scroll_control: () => ok(null),
    });
    const host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => root.render(<BarView />));
    await flush();
    const text = (sel: string) => host.querySelector(sel)!.textContent;
    const dot = () => host.querySelector('[data-testid="bar-dot"]')!.className;
    expect(text('.bar-head')).toBe('Starting…');
    expect(text('.bar-msg')).toBe('');
    expect(dot()).toBe('bar-dot');
    expect(shell.sent.map((s) => [s.name, s.args]).sort()).toEqual([
      ['plugin:event|listen', { event: 'scroll-progress' }],
      ['plugin:event|listen', { event: 'capture-refused' }],
      ['plugin:window|show', {}],
    ]);

    await act(async () => window.__zephranDeliver!('scroll-progress', report(1, false, SLOWER)));
    expect(text('.bar-head')).toBe('Scrolling capture · 1 frame · 1280 × 720 px');
    expect(text('.bar-msg')).toBe(SLOWER);
    expect(dot()).toBe('bar-dot bar-dot-warn');
    expect(host.querySelector('.bar-msg')!.className).toBe('bar-msg bar-msg-warn');
    await act(async () => window.__zephranDeliver!('scroll-progress', report(2, false, 'Scroll the page')));
    expect(dot()).toBe('bar-dot');

    const [done, away] = [...host.querySelectorAll('button')];
    expect(done.textContent).toBe(' Done');
    expect(done.title).toBe('Finish (Esc or Enter)');
    expect(away.title).toBe('Throw away');
    await act(async () => {
      done.click();
      away.click();
      away.click();
    });
    await flush();
    expect(shell.sent.filter((s) => s.name === 'scroll_control').map((s) => s.args)).toEqual([
      { action: 'finish' },
      { action: 'cancel' },
      { action: 'cancel' },
    ]);
    // Only the row and the texts move the window; a button press does not.
    expect([...host.querySelectorAll('[data-drag-region]')].map((e) => e.className)).toEqual([
      'bar-row',
      'bar-text',
      'bar-head',
      'bar-msg',
    ]);
    done.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    host.querySelector('.bar-head')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    host.querySelector('.bar-head')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 2 }));
    await flush();
    expect(shell.names().filter((n) => n === 'plugin:window|start_dragging')).toHaveLength(1);
  });

  it('shows a refused capture in place of the progress message for a while, in red', async () => {
    fakeShell({
      'plugin:event|listen': () => ok(null),
      'plugin:event|unlisten': () => ok(null),
      'plugin:window|show': () => ok(null),
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const host = document.createElement('div');
      document.body.appendChild(host);
      root = createRoot(host);
      await act(async () => root.render(<BarView />));
      await act(async () => {
        for (let i = 0; i < 5; i++) await Promise.resolve();
      });
      const msg = () => host.querySelector('.bar-msg')!;
      const BUSY = 'A capture is already in progress: finish or cancel it first.';
      await act(async () => window.__zephranDeliver!('scroll-progress', report(3, false, 'Scroll the page')));
      await act(async () => window.__zephranDeliver!('capture-refused', BUSY));
      expect(msg().textContent).toBe(BUSY);
      expect(msg().className).toBe('bar-msg bar-msg-warn');
      // Progress goes on underneath; the refusal stays until its time is up.
      await act(async () => window.__zephranDeliver!('scroll-progress', report(4, false, 'Scroll the page')));
      expect(msg().textContent).toBe(BUSY);
      await act(async () => vi.advanceTimersByTime(REFUSAL_MS));
      expect(msg().textContent).toBe('Scroll the page');
      expect(msg().className).toBe('bar-msg');
    } finally {
      vi.useRealTimers();
    }
  });
});
