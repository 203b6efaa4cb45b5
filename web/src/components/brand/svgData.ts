/** An SVG text as a data address (percent-encoded, so no base-64 step is needed). */
export function svgDataUrl(svg: string): string {
  return 'data:image/svg+xml,' + encodeURIComponent(svg.trim());
}
