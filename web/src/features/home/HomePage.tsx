import type { DragEvent, ReactNode } from 'react';
import { Icon } from '../../components/Icon';

export interface HomePageProps {
  /** A picture was opened before, so the editor can be reopened on it. */
  hasPicture: boolean;
  onBack: () => void;
  onOpenPicture: () => void;
  /** Files dropped on the page. */
  onDropFiles: (files: File[]) => void;
  /** Opens the camera page in one of its modes. */
  onCamera: (mode: 'long' | 'photo') => void;
  inShell: boolean;
  /** Shown where the picture library goes (in the shell only). */
  dashboard?: ReactNode;
}

/**
 * The start page. The capture tiles (screen, scrolling page, grids), the camera and file
 * modes and the settings panel will fill it; for now it offers opening a picture.
 */
export function HomePage({ hasPicture, onBack, onOpenPicture, onDropFiles, onCamera, inShell, dashboard }: HomePageProps) {
  const onDragOver = (e: DragEvent) => e.preventDefault();
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    onDropFiles(Array.from(e.dataTransfer?.files ?? []));
  };
  return (
    <div className="home" onDragOver={onDragOver} onDrop={onDrop} data-view="home">
      <header className="home-head">
        <div>
          <h1 className="home-title">Tamberlyn</h1>
          <p className="home-tagline">Capture anything, mark what matters, save it any way you like.</p>
        </div>
        {hasPicture ? (
          <button type="button" className="btn" onClick={onBack}>
            Back To The Picture <Icon name="back" className="turn-half" />
          </button>
        ) : null}
      </header>
      <section className="card">
        <h2 className="label">Camera And Files</h2>
        <div className="tiles">
        <button type="button" className="tile" disabled={!inShell} onClick={() => onCamera('long')}>
          <span className="tile-icon"><Icon name="bill" size={22} /></span>
          <span className="tile-title">Long Document</span>
          <span className="tile-text">
            Bills, receipts, forms up to a foot long or more: sweep the camera, get one picture
          </span>
        </button>
        <button type="button" className="tile" onClick={() => onCamera('photo')}>
          <span className="tile-icon"><Icon name="camera" size={22} /></span>
          <span className="tile-title">Photo</span>
          <span className="tile-text">Take a photo with the webcam</span>
        </button>
        <button type="button" className="tile" onClick={onOpenPicture}>
          <span className="tile-icon"><Icon name="open" size={22} /></span>
          <span className="tile-title">Open A Picture</span>
          <span className="tile-text">Edit any picture · or drop / paste one here</span>
        </button>
        </div>
      </section>
      <section className="card placeholder">
        <p>
          Coming to this page: region, window and full-screen capture, scrolling pages and grids,
          long documents with the camera, and the settings.
        </p>
      </section>
      {dashboard}
    </div>
  );
}
