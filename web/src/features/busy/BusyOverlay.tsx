/** Dims the whole view and takes every click while the app works on something. */
export function BusyOverlay({ text }: { text: string }) {
  if (!text) return null;
  return (
    <div className="busy" role="alert" aria-busy="true">
      <div className="busy-card">{text}</div>
    </div>
  );
}
