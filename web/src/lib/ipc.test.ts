import { afterEach, describe, expect, it, vi } from 'vitest';
import { fail, fakeShell, ok } from '../testing/fakeShell';

const flags = vi.hoisted(() => ({ inShell: true, windows: false, label: 'main' }));
vi.mock('./platform', async (orig) => ({ ...(await orig<typeof import('./platform')>()), platform: flags }));

import { callCommand, encodeMeta, invokeWithBody } from './ipc';

afterEach(() => {
  vi.unstubAllGlobals();
  flags.inShell = true;
});

describe('callCommand', () => {
  it('posts the arguments as JSON and resolves with the JSON answer', async () => {
    const shell = fakeShell({
      platform_info: () => ok({ arch: 'x86_64', os: 'linux', screenCapture: true, version: '0.5.0' }),
    });
    await expect(callCommand('platform_info')).resolves.toEqual({
      arch: 'x86_64',
      os: 'linux',
      screenCapture: true,
      version: '0.5.0',
    });
    const [url, init] = shell.fetch.mock.calls[0];
    expect(url).toBe('ipc://localhost/platform_info');
    expect(init).toMatchObject({ method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
  });

  it('escapes platform command names and sends named arguments', async () => {
    const shell = fakeShell({ 'plugin:event|listen': () => ok(7) });
    await expect(callCommand('plugin:event|listen', { event: 'capture-ready' })).resolves.toBe(7);
    expect(shell.fetch.mock.calls[0][0]).toBe('ipc://localhost/plugin%3Aevent%7Clisten');
    expect(shell.sent[0].args).toEqual({ event: 'capture-ready' });
  });

  it('rejects with the plain failure text', async () => {
    fakeShell({ 'plugin:window|maximize': () => fail('Command plugin:window|maximize not allowed by ACL') });
    await expect(callCommand('plugin:window|maximize')).rejects.toBe(
      'Command plugin:window|maximize not allowed by ACL',
    );
  });

  it.each([
    ['an empty failure body', { status: 500, body: '' }, 'Command x failed with status 500'],
    ['an answer that is not JSON', { status: 200, body: '{oops' }, 'Command x answered text that is not JSON'],
  ])('names the command for %s', async (_what, answer, text) => {
    fakeShell({ x: () => answer });
    await expect(callCommand('x')).rejects.toBe(text);
  });

  it('answers null for an empty success body', async () => {
    fakeShell({ x: () => ({ body: '' }) });
    await expect(callCommand('x')).resolves.toBeNull();
  });

  it('turns a failed request into a message text', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => {
        throw new TypeError('Load failed');
      }),
    );
    await expect(callCommand('x')).rejects.toBe('Command x could not be sent: Load failed');
  });

  it('sends nothing outside the shell', async () => {
    const shell = fakeShell();
    flags.inShell = false;
    await expect(callCommand('platform_info')).rejects.toMatch(/needs the Tamberlyn application/);
    expect(shell.sent).toEqual([]);
  });
});

describe('invokeWithBody', () => {
  it('sends the bytes unchanged with the metadata percent-encoded in x-zephran', async () => {
    const shell = fakeShell({ export_image: () => ok('/home/u/Pictures/Tamberlyn/a b.png') });
    const bytes = new Uint8Array([137, 80, 78, 71]);
    const meta = { folder: '/home/u/Bilder ü', stem: "it's (1)", opts: { format: 'png' } };
    await expect(invokeWithBody('export_image', bytes, meta)).resolves.toBe('/home/u/Pictures/Tamberlyn/a b.png');
    const { headers, body } = shell.sent[0];
    expect(body).toBe(bytes);
    expect(headers['content-type']).toBe('application/octet-stream');
    expect(headers['x-zephran']).toBe(
      "%7B%22folder%22%3A%22%2Fhome%2Fu%2FBilder%20%C3%BC%22%2C%22stem%22%3A%22it's%20(1)%22%2C%22opts%22%3A%7B%22format%22%3A%22png%22%7D%7D",
    );
    expect(decodeURIComponent(headers['x-zephran'])).toBe(JSON.stringify(meta));
  });

  it('sends no header for a command without metadata', async () => {
    const shell = fakeShell({ copy_image: () => ok(null) });
    await invokeWithBody('copy_image', new ArrayBuffer(3));
    expect('x-zephran' in shell.sent[0].headers).toBe(false);
  });

  it('refuses a Blob body before anything is sent', async () => {
    const shell = fakeShell();
    await expect(invokeWithBody('open_bytes', new Blob(['x']) as never)).rejects.toMatch(/not as a Blob/);
    expect(shell.sent).toEqual([]);
  });

  it('encodes exactly what encodeURIComponent leaves alone', () => {
    expect(encodeMeta("A-z_0.9!~*'()")).toBe("%22A-z_0.9!~*'()%22");
  });
});
