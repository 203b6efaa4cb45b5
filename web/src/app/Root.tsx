import { BarView } from '../features/bar/BarView';
import { MiniView } from '../features/mini/MiniView';
import { OverlayView } from '../features/overlay/OverlayView';
import { MainView } from './MainView';
import { viewKind } from './view';

/** The component a window shows for its view name. */
export function Root({ view }: { view: string }) {
  switch (viewKind(view)) {
    case 'overlay':
      return <OverlayView />;
    case 'bar':
      return <BarView />;
    case 'mini':
      return <MiniView />;
    default:
      return <MainView />;
  }
}
