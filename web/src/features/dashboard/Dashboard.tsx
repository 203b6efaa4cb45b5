// The library on the home page: every kept picture as a card, with filters, search, a
// selection mode, per-item actions and the Bin. The list is never patched here: the library
// commands announce their changes with `library-changed` and the view reloads the whole list.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Icon } from '../../components/Icon';
import { useEvent } from '../../hooks/useEvent';
import { openDialog } from '../../lib/dialog';
import { errorText } from '../../lib/ipc';
import type { LibOpenReply } from '../../lib/types';
import {
  BIN_DONE,
  LibraryClient,
  PAGE_SIZE,
  RELOAD_DEBOUNCE_MS,
  WRITING_POLL_MS,
  dashboard_filters,
  display_name,
  exported_message,
  filter_counts,
  format_item_time,
  matches_filter,
  purge_question,
  source_label,
  split_tags,
  thumb_url,
  type BinAction,
  type FilterKey,
  type Item,
  warm_search,
} from './library';

export interface DashboardProps {
  toast: (msg: string, path?: string) => void;
  onOpen: (reply: LibOpenReply) => void;
}

interface EditDialog {
  id: string;
  field: 'name' | 'tags';
  text: string;
}

/** The picture library: every capture with its thumbnail, names, tags and the Bin. */
export function Dashboard({ toast, onOpen }: DashboardProps) {
  const [items, setItems] = useState<Item[] | undefined>(undefined);
  const [root, setRoot] = useState('');
  const [filter, setFilter] = useState<FilterKey>('all');
  const [query, setQuery] = useState('');
  const [selecting, setSelecting] = useState(false);
  const [selection, setSelection] = useState<string[]>([]);
  const [shown, setShown] = useState(PAGE_SIZE);
  const [menu, setMenu] = useState<string | null>(null);
  const [dialog, setDialog] = useState<EditDialog | null>(null);
  const [loadError, setLoadError] = useState('');

  const itemsRef = useRef(items);
  itemsRef.current = items;
  const liveRef = useRef(true);

  // Listings on their way: a large library can take longer to list than the poll's period.
  const loadingRef = useRef(0);
  const load = useCallback(() => {
    loadingRef.current += 1;
    LibraryClient.list()
      .then(
        (reply) => {
          if (!liveRef.current) return;
          setItems(reply.items);
          setRoot(reply.root);
          setLoadError('');
        },
        (err) => liveRef.current && setLoadError(errorText(err)),
      )
      .finally(() => {
        loadingRef.current -= 1;
      });
  }, []);

  // First load, and the check for pictures still being written (never one listing stacked
  // on another).
  useEffect(() => {
    liveRef.current = true;
    load();
    const poll = setInterval(() => {
      if (loadingRef.current === 0 && itemsRef.current?.some((it) => it.writing === true)) load();
    }, WRITING_POLL_MS);
    return () => {
      liveRef.current = false;
      clearInterval(poll);
    };
  }, [load]);

  // A burst of changes (one action touches many items) folds into one reload.
  const reloadTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEvent('library-changed', () => {
    if (reloadTimer.current !== null) clearTimeout(reloadTimer.current);
    reloadTimer.current = setTimeout(() => {
      reloadTimer.current = null;
      load();
    }, RELOAD_DEBOUNCE_MS);
  });
  useEffect(
    () => () => {
      if (reloadTimer.current !== null) clearTimeout(reloadTimer.current);
    },
    [],
  );

  useEffect(() => (items ? warm_search(items) : undefined), [items]);

  const counts = useMemo(() => filter_counts(items ?? []), [items]);
  const matching = useMemo(
    () => (items ?? []).filter((it) => matches_filter(it, filter, query)),
    [items, filter, query],
  );
  const visible = matching.slice(0, shown);
  const selected = useMemo(() => new Set(selection), [selection]);
  const inBin = filter === 'bin';

  const chooseFilter = (key: FilterKey) => {
    setFilter(key);
    setShown(PAGE_SIZE);
    setSelection([]);
  };

  const toggleSelecting = () => {
    setSelecting((s) => !s);
    setSelection([]);
    setMenu(null);
  };

  const toggleSelected = (id: string) =>
    setSelection((sel) => (sel.includes(id) ? sel.filter((x) => x !== id) : [...sel, id]));

  const open = async (item: Item, original: boolean) => {
    if (item.writing === true) {
      toast('This picture is still being saved. One moment.');
      return;
    }
    try {
      onOpen(await LibraryClient.open(item.id, original));
    } catch (err) {
      toast(errorText(err));
    }
  };

  const binAction = async (ids: string[], action: BinAction) => {
    if (ids.length === 0) return;
    if (action === 'purge' && !window.confirm(purge_question(ids.length))) return;
    try {
      await LibraryClient.bin(ids, action);
      setSelection([]);
      toast(BIN_DONE[action]);
    } catch (err) {
      toast(errorText(err));
    }
  };

  const exportItems = async (ids: string[]) => {
    if (ids.length === 0) return;
    try {
      const folder = await openDialog({ directory: true, title: 'Export To Folder' });
      if (typeof folder !== 'string' || folder === '') return;
      const paths = await LibraryClient.exportTo(ids, folder);
      toast(exported_message(paths.length), paths[0]);
    } catch (err) {
      toast(errorText(err));
    }
  };

  const addTag = async () => {
    const answer = window.prompt('Add a tag to the selected pictures');
    const tag = answer?.trim() ?? '';
    if (tag === '') return;
    const byId = new Map((itemsRef.current ?? []).map((it) => [it.id, it]));
    for (const id of selection) {
      const item = byId.get(id);
      if (!item) continue;
      try {
        await LibraryClient.update(id, { tags: [...item.tags, tag] });
      } catch {
        // Silent by design: the reload shows which items took the tag.
      }
    }
  };

  // Enter pressed twice while the first save is on its way sends one update.
  const savingRef = useRef(false);
  const saveDialog = async () => {
    if (!dialog || savingRef.current) return;
    savingRef.current = true;
    const { id, field, text } = dialog;
    try {
      await LibraryClient.update(id, field === 'name' ? { name: text } : { tags: split_tags(text) });
    } catch (err) {
      toast(errorText(err));
    } finally {
      savingRef.current = false;
      setDialog(null);
    }
  };

  const clickCard = (item: Item) => {
    if (selecting) toggleSelected(item.id);
    else if (!inBin) void open(item, false);
  };

  const menuEntries = (item: Item): [string, () => void, string?][] =>
    inBin
      ? [
          ['Restore', () => void binAction([item.id], 'restore')],
          ['Delete For Good', () => void binAction([item.id], 'purge'), 'danger'],
        ]
      : [
          ['Open', () => void open(item, false)],
          ...(item.edited || item.inProgress
            ? [['Open Original', () => void open(item, true)] as [string, () => void]]
            : []),
          ['Rename', () => setDialog({ id: item.id, field: 'name', text: item.name })],
          ['Tags', () => setDialog({ id: item.id, field: 'tags', text: item.tags.join(', ') })],
          ['Export', () => void exportItems([item.id])],
          ['Move To Bin', () => void binAction([item.id], 'bin')],
        ];

  const cardTitle = inBin ? 'In the Bin: restore it to open it' : selecting ? 'Select' : 'Open In The Editor';
  const none = selection.length === 0;

  let body;
  if (items === undefined && loadError === '') {
    body = <p className="dash-empty">Loading…</p>;
  } else if (matching.length === 0) {
    body = (
      <p className="dash-empty">
        {items === undefined || items.length === 0
          ? 'Your captures will appear here the moment you take them.'
          : 'Nothing matches.'}
      </p>
    );
  } else {
    body = (
      <div className="dash-grid">
        {visible.map((item) => {
          const isSel = selected.has(item.id);
          return (
            <div key={item.id} className={'dash-card' + (isSel ? ' is-selected' : '')} data-id={item.id}>
              <button
                type="button"
                className="dash-card-main"
                title={cardTitle}
                aria-pressed={selecting ? isSel : undefined}
                onClick={() => clickCard(item)}
              >
                <span className="dash-thumb">
                  {item.writing === true ? (
                    <span className="dash-saving">Saving…</span>
                  ) : (
                    <img src={thumb_url(item)} alt="" loading="lazy" draggable={false} />
                  )}
                </span>
                <span className="dash-name">{display_name(item)}</span>
                <span className="dash-detail">
                  {source_label(item.source)} · {item.w} × {item.h} · {format_item_time(item.created)}
                </span>
                {item.inProgress || item.edited || item.tags.length > 0 ? (
                  <span className="dash-badges">
                    {item.inProgress ? <span className="badge badge-amber">In Progress</span> : null}
                    {item.edited ? <span className="badge badge-accent">Edited</span> : null}
                    {item.tags.map((t, i) => (
                      <span key={i} className="badge">
                        {t}
                      </span>
                    ))}
                  </span>
                ) : null}
              </button>
              {selecting ? (
                <span className="dash-mark" aria-hidden="true">
                  {isSel ? '✓' : ''}
                </span>
              ) : (
                <button
                  type="button"
                  className="dash-more"
                  aria-label="More"
                  aria-expanded={menu === item.id}
                  onClick={() => setMenu((m) => (m === item.id ? null : item.id))}
                >
                  ⋯
                </button>
              )}
              {menu === item.id && !selecting ? (
                <div className="dash-menu" role="menu" onPointerLeave={() => setMenu(null)}>
                  {menuEntries(item).map(([label, run, tone]) => (
                    <button
                      key={label}
                      type="button"
                      role="menuitem"
                      className={'dash-menu-item' + (tone ? ' is-' + tone : '')}
                      onClick={() => {
                        setMenu(null);
                        run();
                      }}
                    >
                      {label}
                    </button>
                  ))}
                </div>
              ) : null}
            </div>
          );
        })}
      </div>
    );
  }

  return (
    <section className="card dash" data-view="dashboard" aria-label="Dashboard">
      <div className="dash-head">
        <div className="dash-title">
          <h2>Dashboard</h2>
          <p className="dash-note">
            Every capture and picture you open is kept here, original and edited, and never leaves this device.
          </p>
        </div>
        <input
          type="search"
          className="dash-search"
          placeholder="Search Name, Tag, Date"
          aria-label="Search the Dashboard"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setShown(PAGE_SIZE);
          }}
        />
        <button type="button" className={'btn' + (selecting ? ' btn-accent' : '')} onClick={toggleSelecting}>
          {selecting ? 'Done' : 'Select'}
        </button>
      </div>

      <div className="dash-bar">
        <div className="segmented" role="group" aria-label="Filters">
          {dashboard_filters.map((f) => (
            <button
              key={f.key}
              type="button"
              className={'seg' + (filter === f.key ? ' is-on' : '')}
              aria-pressed={filter === f.key}
              onClick={() => chooseFilter(f.key)}
            >
              {f.label} <span className="seg-count">{counts[f.key]}</span>
            </button>
          ))}
        </div>
        {selecting ? (
          <div className="dash-actions">
            <button type="button" className="btn btn-sm" onClick={() => setSelection(matching.map((it) => it.id))}>
              Select All
            </button>
            <span className="dash-count">{selection.length} Selected</span>
            {inBin ? (
              <>
                <button
                  type="button"
                  className="btn btn-sm"
                  disabled={none}
                  onClick={() => void binAction(selection, 'restore')}
                >
                  Restore
                </button>
                <button
                  type="button"
                  className="btn btn-sm is-danger"
                  disabled={none}
                  onClick={() => void binAction(selection, 'purge')}
                >
                  Delete For Good
                </button>
              </>
            ) : (
              <>
                <button
                  type="button"
                  className="btn btn-sm"
                  disabled={none}
                  onClick={() => void exportItems(selection)}
                >
                  Export
                </button>
                <button type="button" className="btn btn-sm" disabled={none} onClick={() => void addTag()}>
                  Add Tag
                </button>
                <button
                  type="button"
                  className="btn btn-sm"
                  disabled={none}
                  onClick={() => void binAction(selection, 'bin')}
                >
                  Move To Bin
                </button>
              </>
            )}
          </div>
        ) : null}
      </div>

      {inBin ? (
        <p className="dash-note dash-bin-note">Pictures in the Bin are kept for 30 days, then deleted for good.</p>
      ) : null}
      {loadError !== '' ? (
        <p className="dash-error" role="alert">
          {loadError}
        </p>
      ) : null}

      {body}

      {matching.length > shown ? (
        <div className="dash-more-row">
          <button type="button" className="btn" onClick={() => setShown((n) => n + PAGE_SIZE)}>
            Show More ({matching.length - shown})
          </button>
        </div>
      ) : null}

      {root !== '' ? (
        <p className="dash-root" title={root}>
          Kept in {root}
        </p>
      ) : null}

      {dialog ? <EditDialogView dialog={dialog} onChange={setDialog} onSave={() => void saveDialog()} /> : null}
    </section>
  );
}

function EditDialogView({
  dialog,
  onChange,
  onSave,
}: {
  dialog: EditDialog;
  onChange: (d: EditDialog | null) => void;
  onSave: () => void;
}) {
  const isName = dialog.field === 'name';
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      onSave();
    }
  };
  const onEscape = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onChange(null);
    }
  };
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onChange(null)}>
      <div className="modal" role="dialog" aria-modal="true" aria-labelledby="dash-dialog-title" onKeyDown={onEscape}>
        <h3 id="dash-dialog-title">{isName ? 'Rename' : 'Tags'}</h3>
        <input
          autoFocus
          className="modal-input"
          placeholder={isName ? 'Name' : 'Tags, separated by commas'}
          value={dialog.text}
          onChange={(e) => onChange({ ...dialog, text: e.target.value })}
          onKeyDown={onEnter}
        />
        <div className="modal-buttons">
          <button type="button" className="btn" onClick={() => onChange(null)}>
            Cancel
          </button>
          <button type="button" className="btn btn-accent" onClick={onSave}>
            <Icon name="save" size={16} /> Save
          </button>
        </div>
      </div>
    </div>
  );
}
