// @vitest-environment jsdom
// The update protocol against a real HTTP server on the loopback address.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { compareVersions, createUpdateNotice, fetchUpdate, mountUpdateCard, type NoticeOptions } from './update';

type Route = (req: IncomingMessage, res: ServerResponse) => void;
let server: Server;
let base = '';
let routes: Record<string, Route> = {};
const asked: string[] = [];

const json =
  (status: number, body: unknown): Route =>
  (_req, res) => {
    res.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(body));
  };
const status =
  (code: number): Route =>
  (_req, res) =>
    res.writeHead(code).end();

beforeAll(async () => {
  server = createServer((req, res) => {
    asked.push(req.url ?? '');
    const route = routes[new URL(req.url ?? '/', 'http://x').pathname];
    if (route) route(req, res);
    else res.writeHead(404).end();
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));
afterEach(() => {
  routes = {};
  asked.length = 0;
  document.body.innerHTML = '';
  localStorage.clear();
  vi.useRealTimers();
});

function notice(extra: Partial<NoticeOptions> = {}) {
  return createUpdateNotice({
    product: 'zephran',
    app: 'Tamberlyn',
    version: '0.5.0',
    platform: 'linux',
    openUrl: () => undefined,
    base,
    ...extra,
  });
}

describe('compareVersions', () => {
  it.each([
    ['0.5.0', '0.5', 0],
    ['0.10.0', '0.9.9', 1],
    ['1.0.0-beta', '1.0.0', 0],
    ['0.4.9', '0.5.0', -1],
  ])('%s against %s', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});

describe('the update service', () => {
  it('asks with the running version and the platform; 204 ends there', async () => {
    routes['/zephran/update'] = status(204);
    routes['/zephran/latest.json'] = json(200, { version: '9.0.0' });
    expect(await fetchUpdate({ product: 'zephran', version: '0.5.0', platform: 'windows', base })).toBeNull();
    expect(asked).toEqual(['/zephran/update?current=0.5.0&target=windows']);
  });

  it('a 500 falls back to latest.json; the same version there is the newest', async () => {
    routes['/zephran/update'] = status(500);
    routes['/zephran/latest.json'] = json(200, { version: '0.5.0', files: { linux: 'https://example.org/t.deb' } });
    const n = notice();
    expect(await n.check(true)).toBeNull();
    expect(asked.map((u) => u.split('?')[0])).toEqual(['/zephran/update', '/zephran/latest.json']);
    expect(n.status()).toBe('Tamberlyn 0.5.0 is the newest version.');
    expect(document.querySelector('.bfu-bar')).toBeNull();
  });

  it.each([
    ['required true without min_version', { required: true }, false],
    ['required with a newer min_version', { required: true, min_version: '0.6' }, true],
    ['required with an older min_version', { required: 'yes', min_version: '0.4' }, false],
  ])('latest.json: %s', async (_what, extra, required) => {
    routes['/zephran/latest.json'] = json(200, { version: '0.6.0', page: 'https://example.org/', ...extra });
    const rec = await fetchUpdate({ product: 'zephran', version: '0.5.0', platform: 'linux', base });
    expect(rec).toEqual({ version: '0.6.0', notes: '', url: 'https://example.org/', required, requiredNote: '' });
  });

  it('objects where text belongs are no text: no "[object Object]" address or version', async () => {
    routes['/zephran/update'] = json(200, {
      version: '0.7.0',
      url: { href: 'x' },
      page: 'https://example.org/',
      notes: [1],
    });
    const rec = await fetchUpdate({ product: 'zephran', version: '0.5.0', platform: 'linux', base });
    expect(rec).toEqual({
      version: '0.7.0',
      notes: '',
      url: 'https://example.org/',
      required: false,
      requiredNote: '',
    });
    routes['/zephran/update'] = json(200, { version: { major: 9 } });
    expect(await fetchUpdate({ product: 'zephran', version: '0.5.0', platform: 'linux', base })).toBeNull();
  });

  it('a required update: the bar stays after Download and has no Later', async () => {
    routes['/zephran/update'] = json(200, {
      version: '0.7.0',
      url: 'https://example.org/get',
      required: 1,
      notes: '  Faster saves.\nFixes.  ',
    });
    const openUrl = vi.fn();
    const n = notice({ openUrl });
    const rec = await n.check(false);
    expect(rec).toEqual({
      version: '0.7.0',
      notes: '  Faster saves.\nFixes.  ',
      url: 'https://example.org/get',
      required: true,
      requiredNote: '',
    });
    expect(n.status()).toBe('Tamberlyn 0.7.0 is available.');
    const bar = document.querySelector('.bfu-bar')!;
    expect(bar.getAttribute('role')).toBe('alertdialog');
    expect(bar.querySelector('strong')?.textContent).toBe('Tamberlyn 0.7.0 is available');
    expect([...bar.querySelectorAll('p')].map((p) => p.textContent)).toEqual([
      'Faster saves.\nFixes.',
      'This update is required: install Tamberlyn 0.7.0 to keep using Tamberlyn.',
    ]);
    expect([...bar.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Download']);
    bar.querySelector('button')!.click();
    expect(openUrl).toHaveBeenCalledWith('https://example.org/get');
    expect(document.querySelector('.bfu-bar')).toBe(bar);
  });

  it('notes and notes of a required update from the network stay text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    routes['/zephran/update'] = json(200, { version: '1.0', notes: evil, required: true, required_note: evil });
    await notice().check(true);
    const bar = document.querySelector('.bfu-bar')!;
    expect(bar.querySelector('img, b')).toBeNull();
    expect([...bar.querySelectorAll('p')].map((p) => p.textContent)).toEqual([evil, evil]);
  });

  it('an optional update: Later removes the bar; a later find replaces it', async () => {
    routes['/zephran/update'] = json(200, { version: '0.6.0', page: 'https://example.org/' });
    const n = notice();
    await n.check(true);
    await n.check(true);
    expect(document.querySelectorAll('.bfu-bar')).toHaveLength(1);
    const bar = document.querySelector('.bfu-bar')!;
    expect(bar.getAttribute('role')).toBe('status');
    expect([...bar.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Download', 'Later']);
    (bar.querySelector('.bfu-later') as HTMLButtonElement).click();
    expect(document.querySelector('.bfu-bar')).toBeNull();
  });

  it('offline: no request, the no-answer status, and the attempt is remembered', async () => {
    const n = notice({ online: () => false, now: () => 1234 });
    expect(await n.check(false)).toBeNull();
    expect(asked).toEqual([]);
    expect(n.status()).toBe('Could not check for updates (offline?). Tamberlyn checks again later.');
    expect(localStorage.getItem('bf.updatecheck.zephran')).toBe('1234');
  });

  it('a server that is gone gives no update and no error', async () => {
    const rec = await fetchUpdate({
      product: 'zephran',
      version: '0.5.0',
      platform: 'linux',
      base: 'http://127.0.0.1:9',
    });
    expect(rec).toBeNull();
  });

  it('a check while one runs answers that one and sends nothing more', async () => {
    let release!: () => void;
    routes['/zephran/update'] = (_req, res) => {
      release = () => json(200, { version: '0.6.0' })(_req, res);
    };
    const n = notice();
    const first = n.check(true);
    const second = n.check(false);
    expect(second).toBe(first);
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    release();
    expect((await first)?.version).toBe('0.6.0');
    expect(asked).toHaveLength(1);
  });

  it('disabled: no status, no check, no card', async () => {
    const n = notice({ enabled: false });
    expect(n.status()).toBe('');
    expect(await n.check(true)).toBeNull();
    expect(asked).toEqual([]);
    const host = document.createElement('div');
    mountUpdateCard(host, n)();
    expect(host.children).toHaveLength(0);
  });
});

describe('the daily look', () => {
  it.each([
    ['nothing stored', null, 1],
    ['checked an hour ago', String(Date.UTC(2026, 0, 10) - 3_600_000), 0],
    ['checked a day ago', String(Date.UTC(2026, 0, 10) - 86_400_000), 1],
    ['a time two days ahead (clock set back)', String(Date.UTC(2026, 0, 12)), 1],
    ['a stored value that is no number', 'soon', 1],
  ])('%s', async (_what, stored, requests) => {
    routes['/zephran/update'] = status(204);
    if (stored !== null) localStorage.setItem('bf.updatecheck.zephran', stored);
    vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval'] });
    const n = notice({ now: () => Date.UTC(2026, 0, 10) });
    n.start();
    n.start();
    vi.advanceTimersByTime(8000);
    vi.useRealTimers();
    if (requests) await vi.waitFor(() => expect(n.status()).toBe('Tamberlyn 0.5.0 is the newest version.'));
    else await new Promise((r) => setTimeout(r, 50));
    expect(asked).toHaveLength(requests);
    n.stop();
  });
});

describe('the status card', () => {
  it('follows the status and is disabled while a manual check runs', async () => {
    let release!: () => void;
    routes['/zephran/update'] = (req, res) => {
      release = () => status(204)(req, res);
    };
    const n = notice();
    const host = document.createElement('div');
    const remove = mountUpdateCard(host, n);
    const card = host.querySelector('.bfu-card')!;
    expect(card.querySelector('h3')?.textContent).toBe('Updates');
    expect(card.querySelector('p')?.textContent).toBe('Tamberlyn 0.5.0. Updates are checked once a day.');
    const btn = card.querySelector('button')!;
    expect(btn.textContent).toBe('Check for Updates');
    btn.click();
    expect(btn.disabled).toBe(true);
    expect(card.querySelector('p')?.textContent).toBe('Checking for updates…');
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    release();
    await vi.waitFor(() => expect(btn.disabled).toBe(false));
    expect(card.querySelector('p')?.textContent).toBe('Tamberlyn 0.5.0 is the newest version.');
    remove();
    expect(host.children).toHaveLength(0);
  });
});
