/** The small bar shown during a scrolling capture: progress, Done and Cancel. */
export function BarView() {
  return (
    <div className="view-placeholder" data-view="bar">
      The scrolling-capture bar will be here: progress, Done and Cancel.
    </div>
  );
}
