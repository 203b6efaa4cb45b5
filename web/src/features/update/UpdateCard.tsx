import { useEffect, useRef } from 'react';
import { mountUpdateCard, type UpdateNotice } from './update';

/** The update status card; nothing when the notice is off. */
export function UpdateCard({ notice }: { notice: UpdateNotice | null }) {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => mountUpdateCard(host.current, notice), [notice]);
  if (!notice || !notice.enabled) return null;
  return <div ref={host} className="update-host" />;
}
