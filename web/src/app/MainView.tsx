// The main window's view: settings, page routing, the picture handed to the editor, toasts
// and the busy overlay. The pages themselves live in features/.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type ChangeEvent } from 'react';
import {
  dropResult,
  hideTooltip,
  miniGet,
  miniSet,
  picturesDir,
  platformInfo,
  printScreenTaken,
} from '../lib/commands';
import { callCommand } from '../lib/ipc';
import { openDialog } from '../lib/dialog';
import { platform, PLATFORM_UNKNOWN, type PlatformInfo } from '../lib/platform';
import { openExternal, revealItem } from '../lib/opener';
import { currentWindow } from '../lib/window';
import type { CaptureKind, CaptureReady, EditorPicture, LibOpenReply, MiniCfg } from '../lib/types';
import { useEvent } from '../hooks/useEvent';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { AnnotationEditor, type EditorResume } from '../features/editor/AnnotationEditor';
import { CameraView } from '../features/camera/CameraView';
import { cameraCommands } from '../features/camera/cameraCommands';
import { longDocumentFromVideo, stitchPhotoFiles, videoElementSource } from '../features/camera/flows';
import { Dashboard } from '../features/dashboard/Dashboard';
import { HomePage, type KeyProblems } from '../features/home/HomePage';
import { SettingsPanel } from '../features/settings/SettingsPanel';
import { createUpdateNotice, platformName, UPDATE_BASE_URL, type UpdateNotice } from '../features/update/update';
import { UpdateCard } from '../features/update/UpdateCard';
import { BusyOverlay } from '../features/busy/BusyOverlay';
import { ToastStack } from '../features/toasts/ToastStack';
import { useShortcutRegistration } from '../features/shortcuts/useShortcuts';
import { createToastStore } from '../features/toasts/toasts';
import { loadSettings, storeSettings, type SettingsChange, type UiSettings } from '../lib/settings';
import { startCapture } from './capture';
import { isOpenableAddress, isPictureFile, pictureFromLibOpen, pictureFromReady, pushRecent } from './pictures';
import {
  isTextField,
  loadPictureSize,
  openDroppedPictures,
  openPictureDialog,
  openPictureFiles,
  pastedPicture,
  type DroppedPictures,
} from './openPictures';
import { runAfterCapture } from './afterCapture';
import { displayAccelerator, SHORTCUT_ROWS, shortcutProblem } from '../features/shortcuts/keys';
import { ShortcutRecorder } from '../features/shortcuts/ShortcutRecorder';

const APP_VERSION = '0.5.0';

// One notice for the life of the page, whatever the main view's mounts (strict mode mounts twice).
let updateNotice: UpdateNotice | null = null;
function startUpdateNotice(): UpdateNotice {
  if (!updateNotice) {
    updateNotice = createUpdateNotice({
      product: 'zephran',
      app: PRODUCT_NAME,
      version: APP_VERSION,
      platform: platformName(navigator.userAgent),
      openUrl: (url) => openExternal(url, platform.inShell),
      // No service address in this build: the notice stays off.
      enabled: UPDATE_BASE_URL !== '',
    });
    updateNotice.start();
  }
  return updateNotice;
}

export const PRODUCT_NAME = 'Tamberlyn';

export type Page = 'home' | 'editor' | 'camera';
export type CameraMode = 'long' | 'photo';

export function MainView() {
  const [settings, setSettings] = useState<UiSettings>(() => loadSettings());
  // Read at the moment of a call (a capture uses the settings of its start), so kept in a ref too.
  const settingsRef = useRef(settings);
  const update = useCallback((change: SettingsChange) => {
    const next = change(settingsRef.current);
    settingsRef.current = next;
    storeSettings(next);
    setSettings(next);
  }, []);

  const [page, setPage] = useState<Page>('home');
  const pageRef = useRef(page);
  pageRef.current = page;
  const [cameraMode, setCameraMode] = useState<CameraMode>('long');
  const [current, setCurrent] = useState<EditorPicture | null>(null);
  // What the editor left of the current picture, for "Back To The Picture"; the address of
  // the current picture is kept beside it so the editor's leaving of an older one is dropped.
  const [left, setLeft] = useState<EditorResume | null>(null);
  const currentUrl = useRef<string | null>(null);
  const [plat, setPlat] = useState<PlatformInfo>(PLATFORM_UNKNOWN);
  const platRef = useRef(plat);
  platRef.current = plat;
  const [busy, setBusy] = useState('');
  const [mini, setMini] = useState<MiniCfg | null>(null);
  const [printScreen, setPrintScreen] = useState(false);
  const [notice, setNotice] = useState<UpdateNotice | null>(null);
  // Not shown anywhere, so kept out of rendering: releasing results is a side effect.
  const recentRef = useRef<number[]>([]);

  const [toastStore] = useState(() => createToastStore());
  const toasts = useSyncExternalStore(toastStore.subscribe, toastStore.getSnapshot);
  const toast = useCallback((msg: string, path?: string) => toastStore.show(msg, path), [toastStore]);

  const openInEditor = useCallback((pic: EditorPicture) => {
    if (pic.url !== currentUrl.current) setLeft(null);
    currentUrl.current = pic.url;
    setCurrent(pic);
    setPage('editor');
    if (pic.id !== undefined) {
      const { list, released } = pushRecent(recentRef.current, pic.id);
      recentRef.current = list;
      released.forEach(dropResult);
    }
  }, []);

  const showResult = useCallback(
    (ready: CaptureReady, afterCapture: boolean) => {
      const pic = pictureFromReady(ready);
      openInEditor(pic);
      if (afterCapture) {
        void runAfterCapture(pic, { inShell: platform.inShell, settings: () => settingsRef.current, toast });
      }
    },
    [openInEditor, toast],
  );

  const openLibraryItem = useCallback((reply: LibOpenReply) => openInEditor(pictureFromLibOpen(reply)), [openInEditor]);

  const onCameraPicture = useCallback(
    (picture: CaptureReady | EditorPicture) => {
      // The camera hands a CaptureReady for pictures it put into the results store.
      if (picture.id !== undefined) showResult(picture as CaptureReady, true);
      else openInEditor(picture as EditorPicture);
    },
    [openInEditor, showResult],
  );

  const capture = useCallback(
    (kind: CaptureKind) => void startCapture(kind, platRef.current, settingsRef.current, toast),
    [toast],
  );

  // System-wide shortcuts; the note is shown under the shortcut rows of the settings panel.
  const shortcuts = useShortcutRegistration(settings.keys, platform.inShell && plat.screenCapture, capture);
  const shortcutNote = shortcuts.note;

  const openFiles = useCallback(
    (files: readonly File[]) =>
      openPictureFiles(files, {
        inShell: platform.inShell,
        toast,
        setBusy,
        showResult,
        openInEditor,
        pictureSize: loadPictureSize,
        objectUrl: (f) => URL.createObjectURL(f),
      }),
    [toast, showResult, openInEditor],
  );

  // Start-up, once per mount.
  useEffect(() => {
    let live = true;
    document.title = PRODUCT_NAME;
    if (platform.inShell) {
      currentWindow()
        .setTitle(PRODUCT_NAME)
        .catch(() => undefined);
      setNotice(startUpdateNotice());
      miniGet().then(
        (cfg) => live && setMini(cfg),
        () => undefined,
      );
      printScreenTaken().then(
        (v) => live && setPrintScreen(v === true),
        () => undefined,
      );
    }
    platformInfo().then(
      (info) => live && setPlat(info),
      (err) => console.error('platform_info failed:', err),
    );
    picturesDir().then(
      (dir) => {
        if (live && typeof dir === 'string' && dir !== '' && settingsRef.current.folder === '') {
          update((s) => ({ ...s, folder: dir }));
        }
      },
      () => undefined,
    );
    if (!platform.inShell) {
      const address = new URLSearchParams(location.search).get('open');
      if (address && isOpenableAddress(address, location.href)) {
        const url = new URL(address, location.href).href;
        loadPictureSize(url).then(
          ({ w, h }) => live && openInEditor({ url, w, h, source: 'file' }),
          () => live && toast(`Could not open the picture ${address}`),
        );
      } else if (address) {
        toast(`Could not open the picture ${address}`);
      }
    }
    return () => {
      live = false;
    };
  }, [update, openInEditor, toast]);

  const inShell = platform.inShell;
  useEvent<boolean>('mini-changed', (e) => setMini((m) => (m ? { ...m, shown: e.payload === true } : m)), inShell);
  useEvent<CaptureReady>('capture-ready', (e) => showResult(e.payload, true), inShell);
  useEvent<string>('capture-error', (e) => toast('Capture failed: ' + String(e.payload)), inShell);
  useEvent<string>('capture-note', (e) => toast(String(e.payload)), inShell);
  // A picture the library could not keep (a full disk, say), whatever page is shown.
  useEvent<string>('library-error', (e) => toast(String(e.payload)), inShell);
  useEvent<CaptureKind>('menu-capture', (e) => capture(e.payload), inShell);
  // The shell takes drops that the home page accepted and hands them over here.
  useEvent<DroppedPictures>(
    'picture-dropped',
    (e) => {
      if (pageRef.current === 'home') void openDroppedPictures(e.payload, { toast, setBusy, showResult });
    },
    inShell,
  );

  // A tooltip stays on the screen while the pointer rests, also when the page under it has
  // changed (a capture or an opened picture switches pages without the pointer moving).
  const shownPage = useRef<Page | null>(null);
  useEffect(() => {
    const before = shownPage.current;
    shownPage.current = page;
    if (before !== null && before !== page && platform.inShell) void hideTooltip().catch(() => undefined);
  }, [page]);

  // Ctrl+A selects all of a text field, never the words of the interface around it.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'a' && !isTextField(e.target)) {
        e.preventDefault();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // Pasted pictures open only from the home page.
  useEffect(() => {
    if (page !== 'home') return;
    const onPaste = (e: ClipboardEvent) => {
      const files = Array.from(e.clipboardData?.files ?? []);
      if (files.length > 0) void openFiles(files);
    };
    // WebKitGTK hands the paste event no picture data; the clipboard itself, read from the
    // key press, does have it. So in the shell Ctrl+V reads the clipboard instead.
    const onKey = (e: KeyboardEvent) => {
      if (!inShell || !(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'v' || e.altKey || e.shiftKey) return;
      if (isTextField(e.target) || !navigator.clipboard?.read) return;
      e.preventDefault();
      void pastedPicture(navigator.clipboard).then((file) => {
        if (file) void openFiles([file]);
      });
    };
    window.addEventListener('paste', onPaste);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('paste', onPaste);
      window.removeEventListener('keydown', onKey);
    };
  }, [page, openFiles, inShell]);

  const pictureInput = useRef<HTMLInputElement>(null);
  const videoInput = useRef<HTMLInputElement>(null);
  const photosInput = useRef<HTMLInputElement>(null);
  const takeFiles = (e: ChangeEvent<HTMLInputElement>): File[] => {
    const files = Array.from(e.target.files ?? []);
    e.target.value = '';
    return files;
  };

  const goHome = useCallback(() => setPage('home'), []);
  const editorLeft = useCallback((l: EditorResume) => setLeft(l.url === currentUrl.current ? l : null), []);
  const stitchDeps = { cam: cameraCommands, setBusy, toast, open: (ready: CaptureReady) => showResult(ready, false) };
  const keyLabels = {
    region: displayAccelerator(settings.keys.region),
    scroll: displayAccelerator(settings.keys.scroll),
    full: displayAccelerator(settings.keys.full),
    grids: displayAccelerator(settings.keys.grids),
  };
  const keyProblems: KeyProblems = {};
  for (const row of SHORTCUT_ROWS) {
    const refusal = shortcuts.refused[row.key];
    if (refusal !== undefined) keyProblems[row.key] = shortcutProblem(keyLabels[row.key], refusal);
  }
  const openPicture = () =>
    void openPictureDialog({
      inShell,
      folder: settingsRef.current.folder,
      toast,
      setBusy,
      showResult,
      clickInput: () => pictureInput.current?.click(),
    });
  let body;
  if (page === 'editor' && current) {
    body = (
      <AnnotationEditor
        pic={current}
        settings={settings}
        update={update}
        toast={toast}
        onClose={goHome}
        resume={left?.url === current.url ? left : null}
        onLeave={editorLeft}
      />
    );
  } else if (page === 'camera') {
    body = (
      <CameraView
        settings={settings}
        update={update}
        initialMode={cameraMode}
        onPicture={onCameraPicture}
        onClose={goHome}
      />
    );
  } else {
    body = (
      <HomePage
        settings={settings}
        update={update}
        screenCapture={plat.screenCapture}
        inShell={inShell}
        version={plat.version}
        keyLabels={keyLabels}
        keyProblems={keyProblems}
        hasPicture={current !== null}
        onBack={() => setPage('editor')}
        onCapture={capture}
        onOpenPicture={openPicture}
        onStitchPhotos={() => photosInput.current?.click()}
        onVideo={() => videoInput.current?.click()}
        onDropFiles={(files) => void openFiles(files)}
        onCamera={(mode) => {
          setCameraMode(mode);
          setPage('camera');
        }}
        dashboard={inShell ? <Dashboard toast={toast} onOpen={openLibraryItem} /> : undefined}
        settingsPanel={
          <SettingsPanel
            settings={settings}
            update={update}
            inShell={inShell}
            screenCapture={plat.screenCapture}
            shortcuts={
              <ShortcutRows
                keys={settings.keys}
                note={shortcutNote}
                onChange={(key, accel) => update((s) => ({ ...s, keys: { ...s.keys, [key]: accel } }))}
              />
            }
            printScreenTaken={printScreen}
            onOpenKeyboardSettings={() => void callCommand('open_keyboard_settings').catch(() => undefined)}
            mini={mini}
            onMini={(change) =>
              void miniSet(change).then(
                (cfg) => setMini(cfg),
                () => undefined,
              )
            }
            chooseFolder={(start) => openDialog({ directory: true, defaultPath: start || undefined })}
            updateCard={<UpdateCard notice={notice} />}
          />
        }
      />
    );
  }

  return (
    <div className="main-view" data-page={page} data-shortcut-note={shortcutNote || undefined}>
      {/* A page that fails leaves the toasts, inputs and the other pages working. */}
      <ErrorBoundary key={page} actions={page === 'home' ? undefined : [{ label: 'Back to Home', run: goHome }]}>
        {body}
      </ErrorBoundary>
      <input
        ref={pictureInput}
        type="file"
        accept="image/*"
        hidden
        data-input="picture"
        onChange={(e) => void openFiles(takeFiles(e))}
      />
      <input
        ref={videoInput}
        type="file"
        accept="video/*"
        hidden
        data-input="video"
        onChange={(e) => {
          const [file] = takeFiles(e);
          if (file) void longDocumentFromVideo(videoElementSource(file), stitchDeps);
        }}
      />
      <input
        ref={photosInput}
        type="file"
        accept="image/*"
        multiple
        hidden
        data-input="photos"
        onChange={(e) => {
          // The photo picker keeps its choice; only the video picker is cleared for a new run.
          const files = Array.from(e.target.files ?? []);
          void stitchPhotoFiles(files, isPictureFile, stitchDeps);
        }}
      />
      <BusyOverlay text={busy} />
      <ToastStack
        toasts={toasts}
        canReveal={inShell}
        onReveal={(path) => void revealItem(path).catch(() => undefined)}
      />
    </div>
  );
}

/** The four shortcut rows of the settings panel, each stored at once, and the last run's note. */
function ShortcutRows({
  keys,
  note,
  onChange,
}: {
  keys: UiSettings['keys'];
  note: string;
  onChange: (key: keyof UiSettings['keys'], accel: string) => void;
}) {
  return (
    <div className="key-rows">
      {SHORTCUT_ROWS.map((row) => (
        <label key={row.key} className="key-row">
          <span className="key-row-label">{row.label}</span>
          <ShortcutRecorder value={keys[row.key]} onChange={(accel) => onChange(row.key, accel)} />
        </label>
      ))}
      {note ? (
        <p className="key-note" role="status">
          {note}
        </p>
      ) : null}
    </div>
  );
}
