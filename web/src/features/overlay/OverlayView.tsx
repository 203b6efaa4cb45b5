/** The selection overlay over the frozen screen: drag a box or click a window. */
export function OverlayView() {
  return (
    <div className="view-placeholder" data-view="overlay">
      The selection overlay will be here: drag a box or click a window on the frozen screen.
    </div>
  );
}
