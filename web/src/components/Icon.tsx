// Line icons drawn in the current text colour, one path each in a 24 × 24 box. A name the
// table lacks draws an empty graphic of the requested size.

const MAGNIFY_PLUS = 'M10.5 4a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13M15.5 15.5L20 20M10.5 8v5M8 10.5h5';
const TWO_SHEETS = 'M9 9h11v11H9zM5 15H4V4h11v1';

export const ICON_PATHS: Readonly<Record<string, string>> = {
  region: 'M4 8V4h4M16 4h4v4M20 16v4h-4M8 20H4v-4M10 10h4v4h-4z',
  window: 'M3 5h18v14H3zM3 9h18M6 7h.01M9 7h.01',
  monitor: 'M3 4h18v12H3zM8 20h8M12 16v4',
  screens: 'M7 4h14v10h-4M3 8h14v10H3zM7 21h6M10 18v3',
  scroll: 'M7 2h10v20H7zM12 7v9M9 13l3 3 3-3M3 6v12M21 6v12',
  scrollAll: 'M12 3v18M3 12h18M9 6l3-3 3 3M9 18l3 3 3-3M6 9l-3 3 3 3M18 9l3 3-3 3',
  camera: 'M4 8h3l2-3h6l2 3h3v11H4zM12 10a3.5 3.5 0 1 0 0 7a3.5 3.5 0 1 0 0-7',
  bill: 'M6 3h12v18l-2-1.5-2 1.5-2-1.5-2 1.5-2-1.5-2 1.5zM9 8h6M9 12h6M9 16h3',
  photos: 'M8 3h13v12H8zM4 7v14h13M8 12l3.5-3.5 3.5 3.5 2-2 4 4',
  open: 'M3 8a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v1M3 8v9a2 2 0 0 0 2 2h12l3-8H7l-4 8',
  select: 'M5 3l14 8-6 1.8L10 19z',
  rect: 'M5 5h14a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z',
  ellipse: 'M12 5c5 0 9 3.1 9 7s-4 7-9 7-9-3.1-9-7 4-7 9-7z',
  arrow: 'M5 19L19 5M10 5h9v9',
  line: 'M5 19L19 5',
  pen: 'M4 20l4-1 11-11-3-3L5 16zM14 7l3 3',
  highlight: 'M15 4l5 5-8 8H7v-5zM4 21h16',
  text: 'M5 5h14M12 5v14M9 19h6',
  callout: 'M4 5h16v11H10l-4 4v-4H4zM8 9h8M8 12h5',
  marks: 'M3 3h10v10H3zM11 11h10v10H11zM14 14l4 4M18 14l-4 4',
  video: 'M3 6h12v12H3zM15 10l6-3v10l-6-3',
  step: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M10.5 9l2-1.5V16M10.5 16h4',
  blur: 'M12 3s-6 7-6 11a6 6 0 0 0 12 0c0-4-6-11-6-11zM10 14h.01M14 14h.01M12 17h.01',
  pixelate: 'M4 4h5v5H4zM15 4h5v5h-5zM9.5 9.5h5v5h-5zM4 15h5v5H4zM15 15h5v5h-5z',
  spotlight: 'M3 3h18v18H3zM12 7a5 5 0 1 0 0 10a5 5 0 1 0 0-10',
  magnify: MAGNIFY_PLUS,
  crop: 'M6 2v16h16M2 6h16v16',
  undo: 'M9 14L4 9l5-5M4 9h11a5 5 0 0 1 0 10h-3',
  redo: 'M15 14l5-5-5-5M20 9H9a5 5 0 0 0 0 10h3',
  trash: 'M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3',
  save: 'M5 3h11l3 3v15H5zM8 3v5h7V3M8 14h8v7H8z',
  copy: TWO_SHEETS,
  share: 'M12 3v12M8 7l4-4 4 4M5 12v8h14v-8',
  zoomIn: MAGNIFY_PLUS,
  zoomOut: 'M10.5 4a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13M15.5 15.5L20 20M8 10.5h5',
  fit: 'M4 9V4h5M4 4l5 5M20 9V4h-5M20 4l-5 5M4 15v5h5M4 20l5-5M20 15v5h-5M20 20l-5-5',
  rotL: 'M3 4v5h5M3.5 9a9 9 0 1 1 1.5 6.5',
  rotR: 'M21 4v5h-5M20.5 9a9 9 0 1 0-1.5 6.5',
  flipH: 'M12 3v18M9 7L4 17h5zM15 7l5 10h-5z',
  flipV: 'M3 12h18M7 9l10-5v5zM7 15l10 5v-5z',
  close: 'M6 6l12 12M18 6L6 18',
  check: 'M5 12l5 5 9-10',
  gear: 'M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9L7 7M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1',
  folder: 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z',
  back: 'M15 5l-7 7 7 7',
  timer: 'M12 8a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13M12 11v3.5l2 1.5M10 2.5h4M12 2.5V8',
  torch: 'M8 2h8v5l-2 3v12h-4V10L8 7zM8 7h8M12 13v2',
  sun: 'M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8M12 2v2M12 20v2M2 12h2M20 12h2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4',
  resize: 'M5 19L19 5M5 19v-6M5 19h6M19 5h-6M19 5v6',
  doc: 'M6 2h8l5 5v15H6zM14 2v5h5M9 13h7M9 17h7',
  play: 'M7 4l13 8-13 8z',
  stop: 'M6 6h12v12H6z',
  dup: TWO_SHEETS,
  shadow: 'M4 4h12v12H4zM8 20h12V8',
};

export interface IconProps {
  name: string;
  size?: number;
  className?: string;
}

export function Icon({ name, size = 18, className = '' }: IconProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={className}
    >
      <path d={Object.hasOwn(ICON_PATHS, name) ? ICON_PATHS[name] : ''} />
    </svg>
  );
}
