// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, ok } from '../../testing/fakeShell';

vi.mock('../../lib/platform', async (orig) => ({
  ...(await orig<typeof import('../../lib/platform')>()),
  platform: { inShell: true, windows: false, label: 'main' },
}));

import { MAKER_VALUES, openAboutPanel } from './about';

afterEach(() => {
  // Close through the panel's own way, so no key listener outlives a test.
  document.querySelector<HTMLElement>('.bf-ab-foot button')?.click();
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

const key = (target: EventTarget, k: string) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

describe('the About panel', () => {
  it('opens once when asked twice while the version is on its way', async () => {
    const waiting: ((a: { body: string }) => void)[] = [];
    fakeShell({ 'plugin:app|version': () => new Promise((r) => waiting.push(r)) });
    const first = openAboutPanel('Tamberlyn');
    const second = openAboutPanel('Tamberlyn');
    await vi.waitFor(() => expect(waiting).toHaveLength(2));
    waiting.forEach((answer) => answer({ body: '"0.5.0"' }));
    await Promise.all([first, second]);
    expect(document.querySelectorAll('.bf-about-back')).toHaveLength(1);
    const panel = document.querySelector('.bf-about')!;
    expect(panel.getAttribute('role')).toBe('dialog');
    expect(panel.getAttribute('aria-modal')).toBe('true');
    expect(panel.querySelector('.bf-ab-ver')?.textContent).toBe('Version 0.5.0');
    expect([...panel.querySelectorAll('li')].map((li) => li.textContent)).toEqual([...MAKER_VALUES]);
    expect(document.querySelectorAll('#bf-about-css')).toHaveLength(1);
  });

  it('Escape closes it before the page sees the key, and the focus goes back', async () => {
    fakeShell({ 'plugin:app|version': () => ok('0.5.0') });
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const below = vi.fn();
    opener.addEventListener('keydown', below);
    await openAboutPanel('Tamberlyn');
    expect(document.activeElement?.textContent).toBe('Close');
    key(document.activeElement!, 'a');
    expect(document.querySelector('.bf-about-back')).not.toBeNull();
    key(opener, 'Escape');
    expect(below).not.toHaveBeenCalled();
    expect(document.querySelector('.bf-about-back')).toBeNull();
    expect(document.activeElement).toBe(opener);
    key(opener, 'Escape');
    expect(below).toHaveBeenCalledTimes(1);
  });

  it('a click inside stays open; a click on the dimmed area and Close shut it', async () => {
    fakeShell({ 'plugin:app|version': () => ({ status: 400, body: 'no version' }) });
    await openAboutPanel('Tamberlyn');
    expect(document.querySelector('.bf-ab-ver')).toBeNull();
    (document.querySelector('.bf-about h3') as HTMLElement).click();
    expect(document.querySelector('.bf-about-back')).not.toBeNull();
    (document.querySelector('.bf-about-back') as HTMLElement).click();
    expect(document.querySelector('.bf-about-back')).toBeNull();
    await openAboutPanel('Tamberlyn');
    (document.querySelector('.bf-ab-foot button') as HTMLElement).click();
    expect(document.querySelector('.bf-about-back')).toBeNull();
  });

  it('shows a name with markup characters as written', async () => {
    fakeShell({ 'plugin:app|version': () => ok('<b>1</b>') });
    await openAboutPanel('A<b>&"x"');
    const title = document.getElementById('bf-about-title')!;
    expect(title.firstChild?.textContent).toBe('A<b>&"x"');
    expect(title.querySelector('b')).toBeNull();
    expect(document.querySelector('.bf-ab-ver')?.textContent).toBe('Version <b>1</b>');
  });
});
