// The Save dialog: a format with its options, then the save folder or a chosen path. It saves
// nothing itself: it stores the choice in the settings and hands a request to the editor.
import { useState } from 'react';
import type { SettingsChange, UiSettings } from '../../../lib/settings';
import { EditorIcon } from '../view/EditorIcon';
import {
  EXPORT_FORMAT_TABLE,
  GIF_NOTE,
  ICO_WARNING,
  PDF_PAGES,
  QUALITY_MAX,
  QUALITY_MIN,
  icoWarns,
  pdfPageText,
  showsQuality,
  type SaveRequest,
} from './formats';

export interface SaveDialogProps {
  settings: UiSettings;
  update: (change: SettingsChange) => void;
  size: { w: number; h: number };
  onSave: (req: SaveRequest) => void;
  onClose: () => void;
}

export function SaveDialog({ settings, update, size, onSave, onClose }: SaveDialogProps) {
  const [format, setFormat] = useState(settings.autoFormat || 'png');
  const [quality, setQuality] = useState(settings.quality ?? 90);
  const [pdfPage, setPdfPage] = useState(settings.pdfPage || 'fit');
  const [lossless, setLossless] = useState(false);
  const note = EXPORT_FORMAT_TABLE.find((f) => f.id === format)?.note ?? '';

  const save = (where: SaveRequest['where']) => {
    update((s) => ({ ...s, autoFormat: format, quality, pdfPage }));
    onSave({ opts: { format, quality, pdfPage, pdfLossless: lossless, background: [255, 255, 255] }, where });
  };

  return (
    <div
      className="save-layer"
      data-testid="save-dialog"
      onPointerDown={(e) => e.target === e.currentTarget && onClose()}
    >
      <div className="save-card" role="dialog" aria-modal="true" aria-labelledby="save-title">
        <div className="save-head">
          <h2 id="save-title">Save Picture</h2>
          <button type="button" className="icon-btn" aria-label="Close" onClick={onClose}>
            <EditorIcon name="close" />
          </button>
        </div>
        <p className="ed-label">Format</p>
        <div className="save-formats">
          {EXPORT_FORMAT_TABLE.map((f) => (
            <button
              key={f.id}
              type="button"
              title={f.note}
              data-format={f.id}
              className={'save-format' + (f.id === format ? ' is-on' : '')}
              aria-pressed={f.id === format}
              onClick={() => setFormat(f.id)}
            >
              <span className="save-format-label">{f.label}</span>
              <span className="save-format-ext">.{f.ext}</span>
            </button>
          ))}
        </div>
        <p className="save-note" data-testid="format-note">
          {note || '\u00a0'}
        </p>
        {showsQuality(format, lossless) && (
          <label className="save-quality">
            <span className="ed-label">Quality {quality}</span>
            <input
              type="range"
              min={QUALITY_MIN}
              max={QUALITY_MAX}
              step={1}
              value={quality}
              onChange={(e) => setQuality(Number(e.target.value))}
            />
          </label>
        )}
        {format === 'pdf' && (
          <div className="save-pdf">
            <p className="ed-label">PDF pages</p>
            <div className="segmented" role="group" aria-label="PDF pages">
              {PDF_PAGES.map((p) => (
                <button
                  key={p.value}
                  type="button"
                  className={'seg' + (p.value === pdfPage ? ' is-on' : '')}
                  aria-pressed={p.value === pdfPage}
                  onClick={() => setPdfPage(p.value)}
                >
                  {p.label}
                </button>
              ))}
            </div>
            <p className="save-small">{pdfPageText(pdfPage)}</p>
            <label className="save-check">
              <input type="checkbox" checked={lossless} onChange={(e) => setLossless(e.target.checked)} />
              Lossless (larger file)
            </label>
          </div>
        )}
        {icoWarns(format, size.w, size.h) && <p className="save-warn">{ICO_WARNING}</p>}
        {format === 'gif' && <p className="save-small">{GIF_NOTE}</p>}
        <div className="save-actions">
          <button type="button" className="btn" title={settings.folder || undefined} onClick={() => save('folder')}>
            <EditorIcon name="folder" /> Save to Tamberlyn folder
          </button>
          <button type="button" className="btn btn-accent" onClick={() => save('dialog')}>
            <EditorIcon name="save" /> Save as…
          </button>
        </div>
      </div>
    </div>
  );
}
