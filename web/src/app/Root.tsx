import { ErrorBoundary } from '../components/ErrorBoundary';
import { BarView } from '../features/bar/BarView';
import { MiniView } from '../features/mini/MiniView';
import { OverlayView } from '../features/overlay/OverlayView';
import { overlayDone } from '../features/overlay/api';
import { SETTINGS_KEY, webStorage } from '../lib/settings';
import { MainView } from './MainView';
import { viewKind } from './view';

/** Stored settings the main view cannot show are the likeliest cause of its failing on every start. */
function resetSettings(): void {
  try {
    webStorage()?.removeItem(SETTINGS_KEY);
  } catch {
    // Nothing stored, or a storage that refuses: the reload tells.
  }
  location.reload();
}

const MAIN_ACTIONS = [{ label: 'Reset Settings', run: resetSettings }];

/** The component a window shows for its view name, behind a boundary that says when it fails. */
export function Root({ view }: { view: string }) {
  switch (viewKind(view)) {
    case 'overlay':
      // The overlay's window is not even shown yet when its view fails: end the capture so the
      // program's windows come back.
      return (
        <ErrorBoundary onError={() => overlayDone(null)}>
          <OverlayView />
        </ErrorBoundary>
      );
    case 'bar':
      return (
        <ErrorBoundary>
          <BarView />
        </ErrorBoundary>
      );
    case 'mini':
      return (
        <ErrorBoundary>
          <MiniView />
        </ErrorBoundary>
      );
    default:
      return (
        <ErrorBoundary actions={MAIN_ACTIONS}>
          <MainView />
        </ErrorBoundary>
      );
  }
}
