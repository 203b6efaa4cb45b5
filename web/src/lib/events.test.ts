import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fail, fakeShell, ok } from '../testing/fakeShell';

vi.mock('./platform', async (orig) => ({
  ...(await orig<typeof import('./platform')>()),
  platform: { inShell: true, windows: false, label: 'main' },
}));

import { deliverEvent, listenEvent, resetEventsForTest } from './events';

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => resetEventsForTest());
afterEach(() => vi.unstubAllGlobals());

describe('listenEvent', () => {
  it('subscribes once per name and hands each delivery to every handler', async () => {
    const shell = fakeShell({ 'plugin:event|listen': () => ok(1), 'plugin:event|unlisten': () => ok(null) });
    const a = vi.fn();
    const b = vi.fn();
    const stopA = await listenEvent('capture-ready', a);
    const stopB = await listenEvent('capture-ready', b);
    expect(shell.names()).toEqual(['plugin:event|listen']);
    expect(shell.sent[0].args).toEqual({ event: 'capture-ready' });

    deliverEvent('capture-ready', { id: 1, w: 2, h: 3, source: 'full' });
    deliverEvent('library-changed', null);
    expect(a).toHaveBeenCalledWith({ event: 'capture-ready', payload: { id: 1, w: 2, h: 3, source: 'full' } });
    expect(b).toHaveBeenCalledTimes(1);

    stopA();
    await settle();
    expect(shell.names()).toEqual(['plugin:event|listen']);
    stopB();
    stopB();
    await settle();
    expect(shell.names()).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);
    deliverEvent('capture-ready', null);
    expect(a).toHaveBeenCalledTimes(1);
  });

  it('listen and unlisten calls of one name never overlap', async () => {
    // Answers come back only when the test releases them.
    const releases: (() => void)[] = [];
    const slow = () => new Promise<{ body: string }>((r) => releases.push(() => r({ body: 'null' })));
    const shell = fakeShell({ 'plugin:event|listen': slow, 'plugin:event|unlisten': slow });
    const release = async () => {
      releases.shift()!();
      await settle();
    };

    const first = listenEvent('menu-capture', () => undefined);
    await settle();
    await release();
    (await first)();
    await settle();
    expect(shell.names()).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);

    // Subscribed again while the unlisten is still on its way: the listen waits for it.
    const h = vi.fn();
    const second = listenEvent('menu-capture', h);
    await settle();
    expect(shell.names()).toHaveLength(2);
    await release();
    await release();
    await second;
    expect(shell.names()).toEqual(['plugin:event|listen', 'plugin:event|unlisten', 'plugin:event|listen']);
    deliverEvent('menu-capture', 'region');
    expect(h).toHaveBeenCalledTimes(1);
  });

  it('a second subscriber while the listen is on its way costs no extra call', async () => {
    const releases: (() => void)[] = [];
    const slow = () => new Promise<{ body: string }>((r) => releases.push(() => r({ body: 'null' })));
    const shell = fakeShell({ 'plugin:event|listen': slow, 'plugin:event|unlisten': slow });
    const first = listenEvent('capture-ready', () => undefined);
    await settle();
    const second = listenEvent('capture-ready', () => undefined);
    releases.shift()!();
    (await first)();
    await second;
    await settle();
    expect(shell.names()).toEqual(['plugin:event|listen']);
  });

  it('rejects with the shell refusal and delivers nothing to that handler', async () => {
    fakeShell({ 'plugin:event|listen': () => fail('Command plugin:event|listen not allowed by ACL') });
    const h = vi.fn();
    await expect(listenEvent('capture-error', h)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    deliverEvent('capture-error', 'x');
    expect(h).not.toHaveBeenCalled();
  });

  it('a failing handler does not keep the others from the event', async () => {
    fakeShell({ 'plugin:event|listen': () => ok(1) });
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const good = vi.fn();
    await listenEvent('capture-note', () => {
      throw new Error('boom');
    });
    await listenEvent('capture-note', good);
    deliverEvent('capture-note', 'hi');
    expect(good).toHaveBeenCalledTimes(1);
    err.mockRestore();
  });
});
