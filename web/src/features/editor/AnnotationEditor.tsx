import type { EditorPicture } from '../../lib/types';
import type { SettingsChange, UiSettings } from '../../lib/settings';

export interface AnnotationEditorProps {
  pic: EditorPicture;
  settings: UiSettings;
  update: (change: SettingsChange) => void;
  toast: (msg: string, path?: string) => void;
  onClose: () => void;
}

/**
 * The annotation editor: arrows, text, callouts, highlights, blur, steps, crop and filters,
 * copy and save. Until it is built this shows the picture it was given.
 */
export function AnnotationEditor({ pic, onClose }: AnnotationEditorProps) {
  return (
    <div className="page placeholder" data-view="editor">
      <div className="page-head">
        <button type="button" className="btn" onClick={onClose}>Close</button>
        <span className="page-note" data-testid="editor-picture">
          {pic.w} × {pic.h} · {pic.source}
          {pic.id !== undefined ? ` · result ${pic.id}` : ''}
        </span>
      </div>
      <p>The annotation editor will open here: marks, crop and filters, then copy or save.</p>
      <img className="editor-picture" src={pic.url} alt="The picture to mark up" draggable={false} />
    </div>
  );
}
