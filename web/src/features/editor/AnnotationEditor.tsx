// The annotation editor: the picture and its marks as a history of snapshots, painted on a
// stage under the view's zoom and pan; the bars around it, pointer and keys, and saving.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
} from 'react';
import type { EditorPicture } from '../../lib/types';
import { webStorage, type SettingsChange, type UiSettings } from '../../lib/settings';
import { copyBytes, exportBytes, picturesDir } from '../../lib/commands';
import { errorText } from '../../lib/ipc';
import { saveDialog } from '../../lib/dialog';
import { LibraryClient } from '../dashboard/library';
import { makeBasePicture, type BasePicture } from './model/base';
import {
  createMark,
  committedText,
  editorStyle,
  fitCallout,
  markScale,
  moveMark,
  newMarkStyle,
  nextMarkId,
  releaseCallout,
  restyleMark,
  tooSmallToKeep,
  type EditorStyle,
  type Mark,
  type Point,
  type Rect,
} from './model/marks';
import { loadProject } from './model/project';
import { firstRowsFor, loadPicture } from './picture/load';
import { frameHandedOver } from '../../lib/pixels';
import { markAt } from './model/hit';
import { flattenMarks } from './render/draw';
import {
  cropPicture,
  resizeFromAnswer,
  resizePicture,
  resizePromptText,
  rotateOrFlip,
  MIN_CROP,
} from './picture/transforms';
import { documentFilter, type FilterMode } from './picture/filter';
import { filterLater } from './picture/later';
import { HANDLE_CURSORS, dragHandle, markHandles, type HandleName } from './tools/tools';
import { MARKS_CLIPBOARD_KEY, clipboardCount, copyMarks, pasteMarks, readMarksClipboard } from './tools/clipboard';
import {
  canRedo,
  canUndo,
  currentSnapshot,
  newHistory,
  pushSnapshot,
  redo,
  undo,
  type EditorHistory,
  type EditorSnapshot,
} from './history/history';
import {
  LibrarySaver,
  type EditorResume,
  editorCopy,
  editorSave,
  encodeCanvasPng,
  quickSaveRequest,
  type FileSaveDeps,
} from './save/saving';
import type { SaveRequest } from './save/formats';
import { SaveDialog } from './save/SaveDialog';
import { fitView, wheelFactor, zoomAt, zoomReadout, type ViewTransform } from './view/viewTransform';
import { editorKey, typingTarget, type KeyAction } from './view/keys';
import { HANDLE_PICK, MARK_PICK, PEN_SPACING, cropFromDrag, drawTarget } from './view/gestures';
import { paintStage } from './view/paint';
import { TextBox, type TextEdit } from './view/TextBox';
import { TopBar } from './view/TopBar';
import { StyleBar, ToolColumn, type StyleKey } from './view/StyleBar';
import { EditorIcon } from './view/EditorIcon';
import './editor.css';

export interface AnnotationEditorProps {
  pic: EditorPicture;
  settings: UiSettings;
  update: (change: SettingsChange) => void;
  toast: (msg: string, path?: string) => void;
  onClose: () => void;
  /** What this editor left of the same picture before: taken up instead of loading it anew. */
  resume?: EditorResume | null;
  /** The editor lets go of a picture (another one, or closing): what it leaves of it. */
  onLeave?: (left: EditorResume) => void;
}

export type { EditorResume };

type Gesture =
  | { mode: 'pan'; cx: number; cy: number; ox: number; oy: number }
  | { mode: 'handle'; handle: HandleName; marks: readonly Mark[]; id: number }
  | { mode: 'move'; start: Point; marks: readonly Mark[]; id: number }
  | { mode: 'crop'; start: Point }
  | { mode: 'draw'; id: number };

const FILTERS: readonly string[] = ['auto', 'document', 'bw', 'gray'];
const TURNS: readonly string[] = ['rotL', 'rotR', 'flipH', 'flipV'];

/** A state value with a ref that always holds the latest value, for event handlers. */
function useLatest<T>(initial: T): [T, { current: T }, (v: T) => void] {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(value);
  const set = useCallback((v: T) => {
    ref.current = v;
    setValue(v);
  }, []);
  return [value, ref, set];
}

const dpr = () => (typeof window !== 'undefined' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1);

/** The screen's width and height in device pixels. */
function screenSize(): { w: number; h: number } {
  const s = typeof window !== 'undefined' ? window.screen : undefined;
  return { w: (s && s.width > 0 ? s.width : 1920) * dpr(), h: (s && s.height > 0 ? s.height : 1080) * dpr() };
}

export function AnnotationEditor({ pic, settings, update, toast, onClose, resume, onLeave }: AnnotationEditorProps) {
  const [history, histRef, setHist] = useLatest<EditorHistory | null>(null);
  const [preview, previewRef, setPreview] = useLatest<Mark[] | null>(null);
  const [tool, toolRef, setToolState] = useLatest('select');
  const [selection, selRef, setSelection] = useLatest<number | null>(null);
  const [view, viewRef, setView] = useLatest<ViewTransform>({ z: 1, ox: 0, oy: 0 });
  const [stage, setStage] = useState({ W: 0, H: 0 });
  const [crop, cropRef, setCrop] = useLatest<Rect | null>(null);
  const [textEdit, textRef, setTextEdit] = useLatest<TextEdit | null>(null);
  const [clipCount, setClipCount] = useState(() => clipboardCount(webStorage()));
  const [saveOpen, saveOpenRef, setSaveOpen] = useLatest(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [busy, setBusy] = useState('');
  const [error, setError] = useState('');
  const [cursor, setCursor] = useState('default');
  const [gesturing, setGesturing] = useState(false);
  // The top of a long picture, shown while the rest of it comes; nothing can be done to it.
  const [firstRows, setFirstRows] = useState<BasePicture | null>(null);

  const gesture = useRef<Gesture | null>(null);
  const space = useRef(false);
  const nextId = useRef(1);
  const fitted = useRef<{ w: number; h: number } | null>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const props = useRef({ pic, settings, update, toast, resume, onLeave });
  props.current = { pic, settings, update, toast, resume, onLeave };

  const [saver] = useState(
    () =>
      new LibrarySaver({
        lib: LibraryClient,
        work: { encodePng: encodeCanvasPng, flatten: flattenMarks },
        toast: (msg) => props.current.toast(msg),
      }),
  );

  const cur = currentSnapshot(history);
  const shown: readonly Mark[] = preview ?? cur?.shapes ?? [];
  const picW = cur ? cur.base.canvas.width : pic.w;
  const picH = cur ? cur.base.canvas.height : pic.h;
  const scale = markScale(picW, picH);
  const style = editorStyle(settings.editor);
  const selected = selection === null ? null : (shown.find((m) => m.id === selection) ?? null);
  const styledKind = selected?.kind ?? (tool !== 'select' && tool !== 'crop' ? tool : null);

  // ---- history -------------------------------------------------------------------------

  const commitHistory = useCallback(
    (next: EditorHistory | null) => {
      const before = currentSnapshot(histRef.current);
      setHist(next);
      const after = currentSnapshot(next);
      if (after && after !== before) saver.changed(after);
    },
    [histRef, setHist, saver],
  );

  const push = useCallback(
    (s: EditorSnapshot) => commitHistory(pushSnapshot(histRef.current, s)),
    [commitHistory, histRef],
  );
  const pushShapes = useCallback(
    (shapes: readonly Mark[]) => {
      const c = currentSnapshot(histRef.current);
      if (c) push({ base: c.base, shapes });
    },
    [histRef, push],
  );
  const currentShapes = useCallback(() => currentSnapshot(histRef.current)?.shapes ?? [], [histRef]);
  const size = useCallback(() => {
    const c = currentSnapshot(histRef.current);
    return c ? { w: c.base.canvas.width, h: c.base.canvas.height } : { w: props.current.pic.w, h: props.current.pic.h };
  }, [histRef]);
  const scaleNow = () => {
    const s = size();
    return markScale(s.w, s.h);
  };

  // ---- loading ---------------------------------------------------------------------------

  // Lets go of the picture: its final save, and what is left of it for a later return.
  const leave = (url: string) => {
    const tracker = saver.tracking;
    const h = histRef.current;
    void saver.release();
    if (tracker && h) props.current.onLeave?.({ url, history: h, tracker, nextId: nextId.current });
  };

  useEffect(() => {
    let live = true;
    setHist(null);
    setPreview(null);
    setError('');
    setCrop(null);
    setTextEdit(null);
    setSelection(null);
    setMenuOpen(false);
    setSaveOpen(false);
    setFirstRows(null);
    gesture.current = null;
    fitted.current = null;
    // Back on a picture it let go of (the home page's "Back To The Picture"): the history it
    // left, not the picture and project it was first opened with, which the saves since then
    // have replaced in the library.
    const back = props.current.resume;
    const backAt = back && back.url === pic.url ? currentSnapshot(back.history) : null;
    if (back && backAt) {
      nextId.current = back.nextId;
      saver.resumed(pic, back.tracker, backAt);
      setHist(back.history);
      setToolState('select');
      return () => leave(pic.url);
    }
    const load = loadPicture(pic.url, {
      height: pic.h,
      firstRows: firstRowsFor(pic.w, screenSize()),
      onFirstRows: (canvas) => {
        if (!live) return;
        setFirstRows({ canvas, version: 0 });
        return frameHandedOver();
      },
    });
    load.done.then(
      (canvas) => {
        if (!live) return;
        setFirstRows(null);
        const shapes = loadProject(pic.project);
        nextId.current = nextMarkId(shapes);
        const first: EditorSnapshot = { base: makeBasePicture(canvas), shapes };
        saver.loaded(pic, first);
        setHist(newHistory(first));
        setSelection(null);
        setToolState('select');
      },
      () => {
        if (!live) return;
        setFirstRows(null);
        setError('The picture could not be loaded.');
      },
    );
    return () => {
      live = false;
      load.cancel();
      leave(pic.url);
    };
    // Everything of a picture is keyed by its address.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pic.url]);

  // A copy made in another window (or before this one was focused) shows on the paste button.
  useEffect(() => {
    const reread = () => setClipCount(clipboardCount(webStorage()));
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === MARKS_CLIPBOARD_KEY) reread();
    };
    window.addEventListener('focus', reread);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener('focus', reread);
      window.removeEventListener('storage', onStorage);
    };
  }, []);

  useEffect(() => {
    const onHide = () => void saver.release();
    window.addEventListener('pagehide', onHide);
    return () => window.removeEventListener('pagehide', onHide);
  }, [saver]);

  // ---- stage size, fitting, painting ----------------------------------------------------

  useLayoutEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const measure = () => setStage({ W: el.clientWidth, H: el.clientHeight });
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // The style bar wraps onto more lines as its controls change (a drawn mark becomes selected,
  // say); the picture keeps its place on screen, so a gesture under way keeps its geometry.
  const stageTop = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const top = el.getBoundingClientRect().top;
    const before = stageTop.current;
    stageTop.current = top;
    if (before !== null && top !== before) {
      const v = viewRef.current;
      setView({ ...v, oy: v.oy - (top - before) });
    }
  });

  const fit = useCallback(
    (mode: 'fit' | '100') => {
      const el = stageRef.current;
      const s = size();
      const v = el ? fitView(mode, s.w, s.h, el.clientWidth, el.clientHeight, dpr()) : null;
      if (v) setView(v);
    },
    [setView, size],
  );

  useLayoutEffect(() => {
    if ((!cur && !firstRows) || stage.W <= 0 || stage.H <= 0) return;
    const f = fitted.current;
    if (f && f.w === picW && f.h === picH) return;
    const v = fitView('fit', picW, picH, stage.W, stage.H, dpr());
    if (v) setView(v);
    fitted.current = { w: picW, h: picH };
  }, [cur, firstRows, stage.W, stage.H, picW, picH, setView]);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || stage.W <= 0 || stage.H <= 0) return;
    paintStage(canvas, {
      W: stage.W,
      H: stage.H,
      dpr: dpr(),
      view,
      base: cur?.base ?? firstRows,
      marks: shown,
      editing: textEdit?.shape ?? null,
      selected,
      crop,
    });
  });

  // ---- operations ------------------------------------------------------------------------

  const zoomBy = (factor: number) => {
    const el = stageRef.current;
    if (el) setView(zoomAt(viewRef.current, el.clientWidth / 2, el.clientHeight / 2, factor));
  };

  const commitText = useCallback(() => {
    const te = textRef.current;
    if (!te) return;
    setTextEdit(null);
    const text = committedText(te.shape.text ?? '');
    const marks = currentShapes();
    if (text === '' && te.shape.kind !== 'callout') {
      if (!te.isNew) {
        pushShapes(marks.filter((m) => m.id !== te.shape.id));
        setSelection(null);
      }
      return;
    }
    const m = fitCallout({ ...te.shape, text });
    pushShapes(te.isNew ? [...marks, m] : marks.map((x) => (x.id === m.id ? m : x)));
    setSelection(m.id);
  }, [textRef, setTextEdit, currentShapes, pushShapes, setSelection]);

  const cancelText = () => setTextEdit(null);
  const openText = (shape: Mark, isNew: boolean) => setTextEdit({ shape, isNew });

  const selectTool = (id: string) => {
    commitText();
    setToolState(id);
    if (id !== 'crop') setCrop(null);
  };

  const selectedNow = (): Mark | null => {
    const id = selRef.current;
    if (id === null) return null;
    return (previewRef.current ?? currentShapes()).find((m) => m.id === id) ?? null;
  };

  const deleteSelected = () => {
    const m = selectedNow();
    if (!m || !histRef.current) return;
    pushShapes(currentShapes().filter((x) => x.id !== m.id));
    setSelection(null);
  };

  const duplicateSelected = () => {
    const m = selectedNow();
    if (!m || !histRef.current) return;
    const off = 16 * scaleNow();
    const copy = { ...moveMark(m, off, off), id: nextId.current++ };
    pushShapes([...currentShapes(), copy]);
    setSelection(copy.id);
  };

  const copySomeMarks = (all: boolean) => {
    const s = size();
    const r = copyMarks(webStorage(), currentShapes(), selRef.current, all, s.w, s.h);
    props.current.toast(r.notice);
    if (r.count !== null) setClipCount(r.count);
  };

  const paste = () => {
    const clip = readMarksClipboard(webStorage());
    if (!clip || !histRef.current) return;
    const s = size();
    const r = pasteMarks(clip, currentShapes(), s.w, s.h, nextId.current);
    nextId.current = r.nextId;
    pushShapes(r.shapes);
    setSelection(r.selectedId);
    setToolState('select');
    setCrop(null);
  };

  const applyStyle = (key: StyleKey, value: string | number | boolean) => {
    const { update: upd, settings: st } = props.current;
    upd((s) => ({ ...s, editor: { ...s.editor, [key]: value } }));
    const m = selectedNow();
    if (!m || !histRef.current) return;
    const next: EditorStyle = editorStyle({ ...st.editor, [key]: value });
    if (key === 'color' && value === '') return;
    const restyled = restyleMark(m, key, next, scaleNow());
    pushShapes(currentShapes().map((x) => (x.id === m.id ? restyled : x)));
  };

  const pictureOp = (op: string) => {
    setMenuOpen(false);
    const c = currentSnapshot(histRef.current);
    if (!c) return;
    if (TURNS.includes(op)) {
      push(rotateOrFlip(c.base, c.shapes, op));
    } else if (op === 'resize') {
      const s = size();
      const got = resizeFromAnswer(window.prompt(resizePromptText(s.w, s.h), String(s.w)), s.w, s.h);
      if (!got) return;
      const now = currentSnapshot(histRef.current);
      if (!now) return;
      push(resizePicture(now.base, now.shapes, got.w, got.h));
      fitted.current = null;
    } else if (FILTERS.includes(op)) {
      setBusy('Working…');
      filterLater(
        () => currentSnapshot(histRef.current),
        (b) => documentFilter(b, op as FilterMode),
        push,
        (err) => {
          setBusy('');
          if (err) props.current.toast(`Error: ${errorText(err)}`);
        },
      );
    }
  };

  const applyCrop = () => {
    const r = cropRef.current;
    const c = currentSnapshot(histRef.current);
    if (!c || !r || r.w < MIN_CROP || r.h < MIN_CROP) return;
    push(cropPicture(c.base, c.shapes, r.x, r.y, r.w, r.h));
    setCrop(null);
    setToolState('select');
    fitted.current = null;
  };

  const fileDeps = (): FileSaveDeps => ({
    flattenForOutput: async () => {
      const c = currentSnapshot(histRef.current);
      if (!c) throw new Error('nothing to save');
      return encodeCanvasPng(flattenMarks(c.base, c.shapes));
    },
    saveDialog: (defaultPath, filter) => saveDialog({ defaultPath, filters: [filter] }),
    picturesDir,
    exportBytes: (bytes, opts, dest) => exportBytes(bytes, opts as unknown as Record<string, unknown>, dest),
    copyBytes,
    toast: (msg, path) => props.current.toast(msg, path),
    setBusy,
    folder: props.current.settings.folder,
  });

  const save = (req: SaveRequest) => {
    setSaveOpen(false);
    void editorSave(req, fileDeps());
  };
  const quickSave = () => save(quickSaveRequest(props.current.settings));
  const copyPicture = () => void editorCopy(fileDeps());

  // ---- keys ------------------------------------------------------------------------------

  const runKey = (a: KeyAction) => {
    switch (a.type) {
      case 'space':
        space.current = true;
        setCursor('grab');
        break;
      case 'undo':
        commitHistory(undo(histRef.current));
        break;
      case 'redo':
        commitHistory(redo(histRef.current));
        break;
      case 'saveDialog':
        if (histRef.current) setSaveOpen(true);
        break;
      case 'quickSave':
        quickSave();
        break;
      case 'copyMark':
        copySomeMarks(false);
        break;
      case 'copyPicture':
        copyPicture();
        break;
      case 'paste':
        paste();
        break;
      case 'duplicate':
        duplicateSelected();
        break;
      case 'delete':
        deleteSelected();
        break;
      case 'clearCrop':
        setCrop(null);
        break;
      case 'clearSelection':
        setSelection(null);
        break;
      case 'applyCrop':
        applyCrop();
        break;
      case 'fit':
        fit(a.mode);
        break;
      case 'zoom':
        zoomBy(a.factor);
        break;
      case 'nudge': {
        const m = selectedNow();
        if (m && histRef.current) pushShapes(currentShapes().map((x) => (x.id === m.id ? moveMark(x, a.dx, a.dy) : x)));
        break;
      }
      case 'tool':
        selectTool(a.id);
        break;
    }
  };
  const keyHandler = useRef(runKey);
  keyHandler.current = runKey;

  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (typingTarget(e.target) || saveOpenRef.current) return;
      const clip = readMarksClipboard(webStorage());
      const out = editorKey(
        e,
        {
          hasSelection: selectedNowRef.current() !== null,
          hasCrop: cropRef.current !== null,
          canPaste: !!clip && clip.shapes.length > 0,
        },
        scaleRef.current(),
      );
      if (!out) return;
      if (out.preventDefault) e.preventDefault();
      keyHandler.current(out.action);
    };
    const up = (e: KeyboardEvent) => {
      if (e.code === 'Space') space.current = false;
    };
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    return () => {
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
    };
  }, [cropRef, saveOpenRef]);
  const selectedNowRef = useRef(selectedNow);
  selectedNowRef.current = selectedNow;
  const scaleRef = useRef(scaleNow);
  scaleRef.current = scaleNow;

  // ---- pointer ---------------------------------------------------------------------------

  const picturePoint = (e: { clientX: number; clientY: number }): Point => {
    const r = canvasRef.current!.getBoundingClientRect();
    const v = viewRef.current;
    return { x: (e.clientX - r.left - v.ox) / v.z, y: (e.clientY - r.top - v.oy) / v.z };
  };

  const handleAt = (p: Point): HandleName | null => {
    const m = selectedNow();
    if (!m) return null;
    const d = HANDLE_PICK / viewRef.current.z;
    return markHandles(m).find((h) => Math.abs(h.x - p.x) <= d && Math.abs(h.y - p.y) <= d)?.name ?? null;
  };
  const markUnder = (p: Point): Mark | undefined =>
    markAt(previewRef.current ?? currentShapes(), p.x, p.y, MARK_PICK / viewRef.current.z);

  const startGesture = (g: Gesture) => {
    gesture.current = g;
    setGesturing(true);
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const c = currentSnapshot(histRef.current);
    if (!c) return;
    if (textRef.current) {
      e.preventDefault();
      commitText();
      return;
    }
    setMenuOpen(false);
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const p = picturePoint(e);
    const t = toolRef.current;
    if (e.button === 1 || e.button === 2 || space.current) {
      const v = viewRef.current;
      startGesture({ mode: 'pan', cx: e.clientX, cy: e.clientY, ox: v.ox, oy: v.oy });
      return;
    }
    if (t === 'select') {
      const h = handleAt(p);
      const shownNow = previewRef.current ?? c.shapes;
      if (h) {
        startGesture({ mode: 'handle', handle: h, marks: shownNow, id: selRef.current! });
        return;
      }
      const m = markUnder(p);
      if (m) {
        setSelection(m.id);
        startGesture({ mode: 'move', start: p, marks: shownNow, id: m.id });
        return;
      }
      setSelection(null);
      const v = viewRef.current;
      startGesture({ mode: 'pan', cx: e.clientX, cy: e.clientY, ox: v.ox, oy: v.oy });
      return;
    }
    if (t === 'crop') {
      setCrop({ x: p.x, y: p.y, w: 0, h: 0 });
      startGesture({ mode: 'crop', start: p });
      return;
    }
    const st = editorStyle(props.current.settings.editor);
    const sc = scaleNow();
    if (t === 'text') {
      e.preventDefault();
      const m = markUnder(p);
      if (m && (m.kind === 'text' || m.kind === 'callout')) openText(m, false);
      else openText(createMark('text', nextId.current++, p.x, p.y, newMarkStyle('text', st, sc)), true);
      return;
    }
    if (t === 'step') {
      const m = createMark('step', nextId.current++, p.x, p.y, newMarkStyle('step', st, sc), c.shapes);
      pushShapes([...c.shapes, m]);
      setSelection(m.id);
      return;
    }
    const m = createMark(t, nextId.current++, p.x, p.y, newMarkStyle(t, st, sc));
    setPreview([...(previewRef.current ?? c.shapes), m]);
    setSelection(m.id);
    startGesture({ mode: 'draw', id: m.id });
  };

  const hoverCursor = (p: Point) => {
    const t = toolRef.current;
    if (space.current) return 'grab';
    if (t === 'select') {
      const h = handleAt(p);
      if (h) return HANDLE_CURSORS[h];
      return markUnder(p) ? 'move' : 'grab';
    }
    return t === 'text' ? 'text' : 'crosshair';
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const g = gesture.current;
    if (!currentSnapshot(histRef.current)) return;
    const p = picturePoint(e);
    if (!g) {
      setCursor(hoverCursor(p));
      return;
    }
    switch (g.mode) {
      case 'pan':
        setView({ ...viewRef.current, ox: g.ox + (e.clientX - g.cx), oy: g.oy + (e.clientY - g.cy) });
        break;
      case 'move': {
        const dx = p.x - g.start.x;
        const dy = p.y - g.start.y;
        setPreview(g.marks.map((m) => (m.id === g.id ? moveMark(m, dx, dy) : m)));
        break;
      }
      case 'handle':
        setPreview(g.marks.map((m) => (m.id === g.id ? dragHandle(m, g.handle, p) : m)));
        break;
      case 'crop': {
        const s = size();
        setCrop(cropFromDrag(g.start, p, s.w, s.h));
        break;
      }
      case 'draw': {
        const marks = previewRef.current ?? currentShapes();
        setPreview(
          marks.map((m) => {
            if (m.id !== g.id) return m;
            if (m.kind === 'pen') {
              const pts = m.pts ?? [];
              const lx = pts[pts.length - 2];
              const ly = pts[pts.length - 1];
              if (Math.hypot(p.x - lx, p.y - ly) < PEN_SPACING / viewRef.current.z) return m;
              return { ...m, pts: [...pts, p.x, p.y] };
            }
            const to = drawTarget(m, p, e.shiftKey);
            return { ...m, x2: to.x, y2: to.y };
          }),
        );
        break;
      }
    }
  };

  const onPointerUp = () => {
    const g = gesture.current;
    gesture.current = null;
    setGesturing(false);
    if (!g) return;
    const pv = previewRef.current;
    if (g.mode === 'draw') {
      const m = pv?.find((x) => x.id === g.id);
      setPreview(null);
      if (m && m.kind === 'callout') {
        openText(releaseCallout(m, scaleNow()), true);
      } else if (!m || tooSmallToKeep(m)) {
        setSelection(null);
      } else if (pv) {
        pushShapes(pv);
      }
    } else if ((g.mode === 'move' || g.mode === 'handle') && pv) {
      setPreview(null);
      pushShapes(pv);
    }
  };

  const onDoubleClick = (e: React.MouseEvent<HTMLCanvasElement>) => {
    if (!currentSnapshot(histRef.current)) return;
    const m = markUnder(picturePoint(e));
    if (m && (m.kind === 'text' || m.kind === 'callout')) openText(m, false);
  };

  // The wheel must not scroll or zoom the web view, so its listener is not passive.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? canvas.clientHeight : 1;
      const dx = e.deltaX * unit;
      const dy = e.deltaY * unit;
      const v = viewRef.current;
      if (e.ctrlKey || e.metaKey) {
        const r = canvas.getBoundingClientRect();
        setView(zoomAt(v, e.clientX - r.left, e.clientY - r.top, wheelFactor(dy)));
      } else if (e.shiftKey) {
        setView({ ...v, ox: v.ox - dy });
      } else {
        setView({ ...v, ox: v.ox - dx, oy: v.oy - dy });
      }
    };
    canvas.addEventListener('wheel', onWheel, { passive: false });
    return () => canvas.removeEventListener('wheel', onWheel);
  }, [setView, viewRef]);

  // ---- layout ----------------------------------------------------------------------------

  const loaded = cur !== null;
  const message = error || busy || (loaded || firstRows ? '' : 'Loading the picture…');
  const showCropBar = crop !== null && crop.w > 2 && crop.h > 2 && !gesturing;

  return (
    <div className="editor" data-view="editor" data-picture={pic.url}>
      <TopBar
        size={loaded ? { w: picW, h: picH } : null}
        source={pic.source}
        canUndo={canUndo(history)}
        canRedo={canRedo(history)}
        loaded={loaded}
        readout={zoomReadout(view.z, dpr())}
        menuOpen={menuOpen}
        onClose={onClose}
        onUndo={() => commitHistory(undo(histRef.current))}
        onRedo={() => commitHistory(redo(histRef.current))}
        onZoom={zoomBy}
        onFit={fit}
        onMenu={() => setMenuOpen(!menuOpen)}
        onPicture={pictureOp}
        onCopy={copyPicture}
        onSave={() => loaded && setSaveOpen(true)}
      />
      <StyleBar
        kind={styledKind}
        selected={selected}
        style={style}
        scale={scale}
        tool={tool}
        crop={crop}
        markCount={cur?.shapes.length ?? 0}
        clipCount={clipCount}
        onStyle={applyStyle}
        onCopyMark={() => copySomeMarks(false)}
        onCopyAll={() => copySomeMarks(true)}
        onPaste={paste}
        onDuplicate={duplicateSelected}
        onDelete={deleteSelected}
      />
      <div className="ed-main">
        <ToolColumn tool={tool} onTool={selectTool} />
        <div className="ed-stage" ref={stageRef} data-testid="stage">
          <canvas
            ref={canvasRef}
            className="ed-canvas"
            data-testid="stage-canvas"
            style={{ cursor, width: stage.W, height: stage.H }}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onPointerCancel={onPointerUp}
            onDoubleClick={onDoubleClick}
            onContextMenu={(e) => e.preventDefault()}
          />
          {textEdit && (
            <TextBox
              edit={textEdit}
              view={view}
              onText={(text) =>
                textRef.current &&
                setTextEdit({ ...textRef.current, shape: fitCallout({ ...textRef.current.shape, text }) })
              }
              onCommit={commitText}
              onCancel={cancelText}
            />
          )}
          {showCropBar && (
            <div className="ed-cropbar">
              <button type="button" className="btn btn-accent btn-sm" onClick={applyCrop}>
                <EditorIcon name="check" size={16} /> Apply crop
              </button>
              <button type="button" className="btn btn-sm" onClick={() => setCrop(null)}>
                Cancel
              </button>
            </div>
          )}
          {message && (
            <div className="ed-message" data-testid="editor-message" role={error ? 'alert' : 'status'}>
              <span>{message}</span>
            </div>
          )}
        </div>
      </div>
      {saveOpen && loaded && (
        <SaveDialog
          settings={settings}
          update={update}
          size={{ w: picW, h: picH }}
          onSave={save}
          onClose={() => setSaveOpen(false)}
        />
      )}
    </div>
  );
}
