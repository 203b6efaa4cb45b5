import type { CaptureReady, EditorPicture } from '../../lib/types';
import type { SettingsChange, UiSettings } from '../../lib/settings';

export interface CameraViewProps {
  settings: UiSettings;
  update: (change: SettingsChange) => void;
  initialMode: 'long' | 'photo';
  onPicture: (picture: CaptureReady | EditorPicture) => void;
  onClose: () => void;
}

/** The camera: long documents swept past the webcam and joined into one picture, and photos. */
export function CameraView({ initialMode, onClose }: CameraViewProps) {
  return (
    <div className="page placeholder" data-view="camera">
      <div className="page-head">
        <button type="button" className="btn" onClick={onClose}>Close</button>
      </div>
      <p>
        The camera view will be here ({initialMode === 'photo' ? 'photo' : 'long document'} mode): sweep the
        camera along a long document to get one picture, or take a photo.
      </p>
    </div>
  );
}
