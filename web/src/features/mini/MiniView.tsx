/** The small round floating icon: click to open, drag to move, right click for the menu. */
export function MiniView() {
  return (
    <div className="view-placeholder" data-view="mini" title="The small Tamberlyn icon will be here">
      T
    </div>
  );
}
