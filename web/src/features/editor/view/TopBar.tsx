// The editor's top bar: back, the picture line, undo and redo, zoom, the Picture menu, copy
// and save.
import { keyLabel } from '../tools/tools';
import { EditorIcon } from './EditorIcon';

const SOURCE_LABELS: Record<string, string> = {
  region: 'Region',
  window: 'Window',
  full: 'Full screen',
  all: 'All screens',
  scroll: 'Scrolling capture',
  camera: 'Camera',
  photos: 'Stitched photos',
  file: 'Opened file',
};

export function sourceLabel(source: string): string {
  return SOURCE_LABELS[source] ?? source;
}

/** "Undo (Ctrl+Z)". */
export function withKeys(text: string, keys: string): string {
  return `${text} (${keyLabel(keys)})`;
}

export const PICTURE_MENU: readonly { icon: string; label: string; op: string; divider?: boolean }[] = [
  { icon: 'rotL', label: 'Rotate left', op: 'rotL' },
  { icon: 'rotR', label: 'Rotate right', op: 'rotR' },
  { icon: 'flipH', label: 'Flip left ↔ right', op: 'flipH' },
  { icon: 'flipV', label: 'Flip top ↕ bottom', op: 'flipV' },
  { icon: 'resize', label: 'Resize…', op: 'resize' },
  { icon: 'sun', label: 'Auto-fix colours', op: 'auto', divider: true },
  { icon: 'doc', label: 'Clean document (white paper)', op: 'document' },
  { icon: 'bill', label: 'Black & white document', op: 'bw' },
  { icon: 'doc', label: 'Grayscale', op: 'gray' },
];

export interface TopBarProps {
  size: { w: number; h: number } | null;
  source: string;
  canUndo: boolean;
  canRedo: boolean;
  loaded: boolean;
  readout: string;
  menuOpen: boolean;
  onClose: () => void;
  onUndo: () => void;
  onRedo: () => void;
  onZoom: (factor: number) => void;
  onFit: (mode: 'fit' | '100') => void;
  onMenu: () => void;
  onPicture: (op: string) => void;
  onCopy: () => void;
  onSave: () => void;
}

export function TopBar(p: TopBarProps) {
  return (
    <header className="ed-top">
      <button
        type="button"
        className="btn ed-btn"
        title="Back to capture"
        aria-label="Back to capture"
        onClick={p.onClose}
      >
        <EditorIcon name="back" />
        <span className="ed-wide">Capture</span>
      </button>
      <span className="ed-picture" data-testid="picture-line">
        {p.size ? `${p.size.w} × ${p.size.h} px` : 'Loading…'}
        {p.source && <span className="ed-wide ed-source"> · {sourceLabel(p.source)}</span>}
      </span>
      <button
        type="button"
        className="icon-btn"
        title={withKeys('Undo', 'Ctrl+Z')}
        aria-label="Undo"
        disabled={!p.canUndo}
        onClick={p.onUndo}
      >
        <EditorIcon name="undo" />
      </button>
      <button
        type="button"
        className="icon-btn"
        title={withKeys('Redo', 'Ctrl+Y')}
        aria-label="Redo"
        disabled={!p.canRedo}
        onClick={p.onRedo}
      >
        <EditorIcon name="redo" />
      </button>
      <span className="ed-divider" />
      <button
        type="button"
        className="icon-btn"
        title="Zoom out (-)"
        aria-label="Zoom out"
        onClick={() => p.onZoom(0.8)}
      >
        <EditorIcon name="zoomOut" />
      </button>
      <button
        type="button"
        className="ed-readout"
        title="Actual size (1)"
        data-testid="zoom"
        onClick={() => p.onFit('100')}
      >
        {p.readout}
      </button>
      <button
        type="button"
        className="icon-btn"
        title="Zoom in (+)"
        aria-label="Zoom in"
        onClick={() => p.onZoom(1.25)}
      >
        <EditorIcon name="zoomIn" />
      </button>
      <button type="button" className="icon-btn" title="Fit (0)" aria-label="Fit" onClick={() => p.onFit('fit')}>
        <EditorIcon name="fit" />
      </button>
      <span className="ed-divider" />
      <div className="ed-menu-wrap">
        <button
          type="button"
          className={'btn ed-btn' + (p.menuOpen ? ' is-on' : '')}
          aria-expanded={p.menuOpen}
          onClick={p.onMenu}
        >
          <EditorIcon name="sun" />
          <span className="ed-wide">Picture</span>
        </button>
        {p.menuOpen && (
          <div className="ed-menu" role="menu">
            {PICTURE_MENU.map((row) => (
              <div key={row.op}>
                {row.divider && <div className="ed-menu-divider" />}
                <button type="button" role="menuitem" className="ed-menu-row" onClick={() => p.onPicture(row.op)}>
                  <EditorIcon name={row.icon} size={16} /> {row.label}
                </button>
              </div>
            ))}
          </div>
        )}
      </div>
      <button
        type="button"
        className="btn ed-btn"
        title={withKeys('Copy', 'Ctrl+C')}
        disabled={!p.loaded}
        onClick={p.onCopy}
      >
        <EditorIcon name="copy" />
        <span className="ed-wide">Copy</span>
      </button>
      <button
        type="button"
        className="btn btn-accent ed-btn"
        disabled={!p.loaded}
        onClick={p.onSave}
        title={`${withKeys('Save', 'Ctrl+Shift+S')}; ${keyLabel('Ctrl+S')} saves to the Tamberlyn folder`}
      >
        <EditorIcon name="save" /> Save
      </button>
    </header>
  );
}
