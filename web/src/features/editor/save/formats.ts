// The save formats as the Save dialog offers them, and the stem of every saved file's name.

export interface ExportFormat {
  /** Sent as the export option `format`. */
  id: string;
  label: string;
  /** File extension without the dot. */
  ext: string;
  note?: string;
}

/** In the order of the dialog's buttons; the first entry stands in for an unknown id. */
export const EXPORT_FORMAT_TABLE: readonly ExportFormat[] = [
  { id: 'png', label: 'PNG', ext: 'png', note: 'lossless, best for screenshots' },
  { id: 'jpg', label: 'JPEG', ext: 'jpg', note: 'small, best for photos' },
  { id: 'pdf', label: 'PDF', ext: 'pdf', note: 'one page or split onto Letter / A4' },
  { id: 'tiff', label: 'TIFF', ext: 'tiff', note: 'lossless, for print and archives' },
  { id: 'gif', label: 'GIF', ext: 'gif', note: '256 colours' },
  { id: 'webp', label: 'WebP', ext: 'webp', note: 'lossless' },
  { id: 'bmp', label: 'BMP', ext: 'bmp' },
  { id: 'ico', label: 'ICO', ext: 'ico', note: 'icon, up to 256 px' },
  { id: 'tga', label: 'TGA', ext: 'tga' },
  { id: 'ppm', label: 'PPM', ext: 'ppm' },
  { id: 'qoi', label: 'QOI', ext: 'qoi' },
];

/** The entry of a format id; PNG when the id is unknown. */
export function exportFormat(id: string): ExportFormat {
  return EXPORT_FORMAT_TABLE.find((f) => f.id === id) ?? EXPORT_FORMAT_TABLE[0];
}

// The file name stem is shared with the after-capture save.
export { defaultFileName } from '../../../lib/fileName';

/** The export options: always all five keys, whatever the format. */
export interface ExportOpts {
  format: string;
  quality: number;
  pdfPage: string;
  pdfLossless: boolean;
  background: [number, number, number];
}

export interface SaveRequest {
  opts: ExportOpts;
  where: 'folder' | 'dialog';
}

/** Lowest and highest quality the dialog's slider offers. */
export const QUALITY_MIN = 40;
export const QUALITY_MAX = 100;

export const PDF_PAGES: readonly { value: string; label: string }[] = [
  { value: 'fit', label: 'One page' },
  { value: 'letter', label: 'Letter pages' },
  { value: 'a4', label: 'A4 pages' },
];

export function pdfPageText(pdfPage: string): string {
  return pdfPage === 'fit'
    ? 'The whole picture on one page, like the original.'
    : 'The picture is fitted to the page width and continued on as many pages as it needs, ready to print.';
}

/** Whether the quality slider shows for a format. */
export function showsQuality(format: string, lossless: boolean): boolean {
  return format === 'jpg' || (format === 'pdf' && !lossless);
}

export const ICO_LIMIT = 256;
export const ICO_WARNING = 'Icons are at most 256 px; the picture will be shrunk to fit.';
export const GIF_NOTE = 'GIF keeps 256 colours: fine for screenshots, coarse for photos.';

export function icoWarns(format: string, w: number, h: number): boolean {
  return format === 'ico' && Math.max(w, h) > ICO_LIMIT;
}
