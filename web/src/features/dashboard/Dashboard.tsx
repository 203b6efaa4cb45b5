import type { LibOpenReply } from '../../lib/types';

export interface DashboardProps {
  toast: (msg: string, path?: string) => void;
  onOpen: (reply: LibOpenReply) => void;
}

/** The picture library: every capture with its thumbnail, names, tags and the Bin. */
export function Dashboard(_props: DashboardProps) {
  return (
    <section className="card placeholder" data-view="dashboard">
      <h2 className="label">Library</h2>
      <p>The picture library will be listed here: open, rename, tag, bin, restore and export your captures.</p>
    </section>
  );
}
