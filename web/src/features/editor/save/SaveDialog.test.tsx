// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { defaultSettings, type UiSettings } from '../../../lib/settings';
import { EXPORT_FORMAT_TABLE, defaultFileName, exportFormat } from './formats';
import { SaveDialog } from './SaveDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeAll(() => {
  // Local time is the point of the file name: fix the zone so the test means the same anywhere.
  process.env.TZ = 'America/New_York';
});

describe('the save formats and the file name', () => {
  it('lists eleven formats in button order, PNG standing in for an unknown id', () => {
    expect(EXPORT_FORMAT_TABLE.map((f) => [f.id, f.label, f.ext, f.note ?? null])).toEqual([
      ['png', 'PNG', 'png', 'lossless, best for screenshots'],
      ['jpg', 'JPEG', 'jpg', 'small, best for photos'],
      ['pdf', 'PDF', 'pdf', 'one page or split onto Letter / A4'],
      ['tiff', 'TIFF', 'tiff', 'lossless, for print and archives'],
      ['gif', 'GIF', 'gif', '256 colours'],
      ['webp', 'WebP', 'webp', 'lossless'],
      ['bmp', 'BMP', 'bmp', null],
      ['ico', 'ICO', 'ico', 'icon, up to 256 px'],
      ['tga', 'TGA', 'tga', null],
      ['ppm', 'PPM', 'ppm', null],
      ['qoi', 'QOI', 'qoi', null],
    ]);
    expect(exportFormat('jpeg').id).toBe('png');
  });

  it.each([
    [Date.UTC(2024, 2, 5, 12, 8, 9), 'Tamberlyn 2024-03-05 at 07.08.09'],
    [Date.UTC(2026, 0, 1, 4, 59, 5), 'Tamberlyn 2025-12-31 at 23.59.05'],
  ])('default_file_name of %i in New York is %s', (t, name) => {
    expect(defaultFileName(new Date(t))).toBe(name);
  });
});

describe('SaveDialog', () => {
  let host: HTMLDivElement;
  let root: Root;
  afterEach(async () => {
    await act(async () => root.unmount());
    host.remove();
  });

  async function open(settings: Partial<UiSettings>, size = { w: 800, h: 600 }) {
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    let stored = { ...defaultSettings(), ...settings };
    const update = vi.fn((change: (s: UiSettings) => UiSettings) => (stored = change(stored)));
    const onSave = vi.fn();
    const onClose = vi.fn();
    await act(async () =>
      root.render(<SaveDialog settings={stored} update={update} size={size} onSave={onSave} onClose={onClose} />),
    );
    const button = (name: string) =>
      [...host.querySelectorAll('button')].find(
        (b) => b.textContent?.trim() === name || b.getAttribute('aria-label') === name,
      )!;
    const click = (name: string) => act(async () => button(name).click());
    const slider = () => host.querySelector<HTMLInputElement>('input[type="range"]');
    const text = () => host.textContent ?? '';
    return {
      update,
      onSave,
      onClose,
      click,
      slider,
      text,
      stored: () => stored,
      format: (id: string) => act(async () => host.querySelector<HTMLButtonElement>(`[data-format="${id}"]`)!.click()),
    };
  }

  it('opens on the stored JPEG at 75 with its note and a 40..100 slider', async () => {
    const d = await open({ autoFormat: 'jpg', quality: 75 });
    expect(host.querySelector('.save-format.is-on')?.getAttribute('data-format')).toBe('jpg');
    expect(host.querySelector('[data-testid="format-note"]')?.textContent).toBe('small, best for photos');
    const s = d.slider()!;
    expect([s.min, s.max, s.step, s.value]).toEqual(['40', '100', '1', '75']);
    expect(d.text()).toContain('Quality 75');
    expect(host.querySelector('[data-format="bmp"]')?.getAttribute('title')).toBeNull();
    expect(host.querySelector('[data-format="bmp"]')?.textContent).toBe('BMP.bmp');
  });

  it('PDF: the slider, "One page" with its text, Letter pages, and Lossless hiding the slider', async () => {
    const d = await open({});
    await d.format('pdf');
    expect(d.slider()).not.toBeNull();
    expect(host.querySelector('.seg.is-on')?.textContent).toBe('One page');
    expect(d.text()).toContain('The whole picture on one page, like the original.');
    await d.click('Letter pages');
    expect(d.text()).toContain(
      'The picture is fitted to the page width and continued on as many pages as it needs, ready to print.',
    );
    await act(async () => host.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click());
    expect(d.slider()).toBeNull();
    await d.click('Save to Tamberlyn folder');
    expect(d.onSave).toHaveBeenCalledWith({
      opts: { format: 'pdf', quality: 90, pdfPage: 'letter', pdfLossless: true, background: [255, 255, 255] },
      where: 'folder',
    });
    expect(d.stored()).toMatchObject({ autoFormat: 'pdf', quality: 90, pdfPage: 'letter' });
  });

  it.each([
    [256, false],
    [257, true],
  ])('ICO on a picture %i wide warns: %s', async (w, warns) => {
    const d = await open({}, { w, h: 10 });
    await d.format('ico');
    expect(d.text().includes('Icons are at most 256 px; the picture will be shrunk to fit.')).toBe(warns);
  });

  it('GIF shows its note; BMP, TGA, PPM and QOI show no note and no option; Save as… stores QOI', async () => {
    const d = await open({});
    await d.format('gif');
    expect(d.text()).toContain('GIF keeps 256 colours: fine for screenshots, coarse for photos.');
    for (const id of ['bmp', 'tga', 'ppm', 'qoi']) {
      await d.format(id);
      expect(host.querySelector('[data-testid="format-note"]')?.textContent).toBe('\u00a0');
      expect(d.slider()).toBeNull();
      expect(host.querySelector('input[type="checkbox"]')).toBeNull();
    }
    await d.click('Save as…');
    expect(d.onSave.mock.calls[0][0].where).toBe('dialog');
    expect(d.stored().autoFormat).toBe('qoi');
  });

  it('closes by its button and by a press outside the card, never by one inside', async () => {
    const d = await open({});
    await act(async () =>
      host.querySelector('.save-card')!.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true })),
    );
    expect(d.onClose).not.toHaveBeenCalled();
    await act(async () =>
      host.querySelector('.save-layer')!.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true })),
    );
    await d.click('Close');
    expect(d.onClose).toHaveBeenCalledTimes(2);
    expect(d.update).not.toHaveBeenCalled();
  });
});
