import { describe, expect, it } from 'vitest';
import { createToastStore, TOAST_MS, TOAST_WITH_PATH_MS, type ToastClock } from './toasts';

function fakeClock() {
  let now = 1000;
  const timers: { at: number; fn: () => void }[] = [];
  const clock: ToastClock = {
    now: () => now,
    random: () => 0.5,
    setTimer: (fn, ms) => timers.push({ at: now + ms, fn }),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const t of timers.filter((t) => t.at <= now)) {
      timers.splice(timers.indexOf(t), 1);
      t.fn();
    }
  };
  return { clock, advance, tick: (ms: number) => (now += ms) };
}

describe('toasts', () => {
  it('a fifth toast removes the oldest at once', () => {
    const { clock, tick } = fakeClock();
    const store = createToastStore(clock);
    for (const msg of ['a', 'b', 'c', 'd', 'e']) {
      store.show(msg);
      tick(1);
    }
    expect(store.getSnapshot().map((t) => t.msg)).toEqual(['b', 'c', 'd', 'e']);
  });

  it('a toast with a path stays 9 seconds, one without 5', () => {
    const { clock, advance } = fakeClock();
    const store = createToastStore(clock);
    store.show('Saved /tmp/a.png', '/tmp/a.png');
    store.show('Saved /tmp/a.png');
    expect(store.getSnapshot()).toHaveLength(2);
    advance(TOAST_MS - 1);
    expect(store.getSnapshot()).toHaveLength(2);
    advance(1);
    expect(store.getSnapshot().map((t) => t.path)).toEqual(['/tmp/a.png']);
    advance(TOAST_WITH_PATH_MS - TOAST_MS);
    expect(store.getSnapshot()).toEqual([]);
  });

  it('ids are time plus a random fraction, and listeners hear every change', () => {
    const { clock, advance } = fakeClock();
    const store = createToastStore(clock);
    let calls = 0;
    const stop = store.subscribe(() => calls++);
    store.show('x');
    expect(store.getSnapshot()[0].id).toBe(1000.5);
    advance(TOAST_MS);
    expect(calls).toBe(2);
    stop();
    store.show('y');
    expect(calls).toBe(2);
  });
});
