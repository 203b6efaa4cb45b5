import markSvg from './mark.svg?raw';
import { svgDataUrl } from './svgData';

/** The product icon, embedded in the bundle so no window has to fetch it. */
export const APP_MARK_URL = svgDataUrl(markSvg);

export function AppMark({ size = 64 }: { size?: number }) {
  return <img className="app-mark" src={APP_MARK_URL} width={size} height={size} alt="Tamberlyn" draggable={false} />;
}
