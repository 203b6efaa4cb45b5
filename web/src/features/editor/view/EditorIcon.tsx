// The editor's line icons, drawn in the current text colour like the app's own icon set.

const PATHS: Record<string, string> = {
  back: 'M15 5l-7 7 7 7',
  undo: 'M9 14L4 9l5-5M4 9h10a6 6 0 0 1 0 12h-3',
  redo: 'M15 14l5-5-5-5M20 9H10a6 6 0 0 0 0 12h3',
  zoomIn: 'M11 4a7 7 0 1 0 0 14 7 7 0 1 0 0-14M20 20l-4-4M8 11h6M11 8v6',
  zoomOut: 'M11 4a7 7 0 1 0 0 14 7 7 0 1 0 0-14M20 20l-4-4M8 11h6',
  fit: 'M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5',
  sun: 'M12 8a4 4 0 1 0 0 8 4 4 0 1 0 0-8M12 2v2M12 20v2M2 12h2M20 12h2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4',
  copy: 'M9 9h10v11H9zM5 15V4h10',
  save: 'M5 4h11l3 3v12a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1zM8 4v5h7V4M8 20v-6h8v6',
  folder: 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z',
  close: 'M6 6l12 12M18 6L6 18',
  check: 'M5 12l5 5 9-10',
  marks: 'M4 6h9v9H4zM14 10l6 0M17 7v6M8 19h12',
  dup: 'M8 8h12v12H8zM4 16V4h12',
  trash: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6',
  shadow: 'M5 5h11v11H5zM19 8v11H8',
  resize: 'M4 14v6h6M20 10V4h-6M4 20l7-7M20 4l-7 7',
  doc: 'M6 3h8l4 4v14H6zM14 3v4h4M9 12h6M9 16h6',
  bill: 'M6 3h12v18l-2-1.5-2 1.5-2-1.5-2 1.5-2-1.5-2 1.5zM9 8h6M9 12h6',
  rotL: 'M4 8V3M4 8h5M5 8a8 8 0 1 1-1 6',
  rotR: 'M20 8V3M20 8h-5M19 8a8 8 0 1 0 1 6',
  flipH: 'M12 3v18M9 7L4 12l5 5zM15 7l5 5-5 5z',
  flipV: 'M3 12h18M7 9l5-5 5 5zM7 15l5 5 5-5z',
  select: 'M5 3l14 8-6 2-2 6z',
  rect: 'M4 6h16v12H4z',
  ellipse: 'M12 5c5 0 9 3 9 7s-4 7-9 7-9-3-9-7 4-7 9-7',
  arrow: 'M5 19L19 5M10 5h9v9',
  line: 'M5 19L19 5',
  pen: 'M4 20l4-1 11-11-3-3L5 16zM14 7l3 3',
  highlight: 'M9 15l-4 4h6l2-2M9 15l7-11 4 3-7 10zM3 21h18',
  text: 'M5 5h14M12 5v14M9 19h6',
  callout: 'M4 5h16v10H10l-5 4v-4H4z',
  step: 'M12 3a9 9 0 1 0 0 18 9 9 0 1 0 0-18M10 9l2-1.5V16',
  spotlight: 'M12 7a5 5 0 1 0 0 10 5 5 0 1 0 0-10M3 3h18v18H3z',
  blur: 'M12 3c3 4 6 7 6 11a6 6 0 0 1-12 0c0-4 3-7 6-11M9 14h6M10 17h4',
  pixelate: 'M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h6v6h-6z',
  crop: 'M6 2v16h16M2 6h16v16',
};

export function EditorIcon({ name, size = 18 }: { name: string; size?: number }) {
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
    >
      <path d={PATHS[name] ?? ''} />
    </svg>
  );
}
