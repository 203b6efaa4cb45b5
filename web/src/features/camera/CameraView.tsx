import { useCallback, useEffect, useRef, useState } from 'react';
import { Icon } from '../../components/Icon';
import { openBytes } from '../../lib/commands';
import { errorText } from '../../lib/ipc';
import type { CaptureReady, EditorPicture } from '../../lib/types';
import type { SettingsChange, UiSettings } from '../../lib/settings';
import { cameraCommands, type CameraCommands, type FrameReply } from './cameraCommands';
import {
  cameraErrorText,
  deviceLabel,
  frameErrorText,
  HINT_START,
  hintAfter,
  LONG_IDLE_TEXT,
  panelLayout,
  resolutionOf,
  statusLine,
  THUMB_WIDTH,
  thumbHeight,
  type Thumb,
} from './logic';

export interface CameraViewProps {
  settings: UiSettings;
  update: (change: SettingsChange) => void;
  initialMode: 'long' | 'photo';
  onPicture: (picture: CaptureReady | EditorPicture) => void;
  onClose: () => void;
  /** The session commands; tests may pass their own. */
  cam?: CameraCommands;
}

type TorchConstraint = MediaTrackConstraintSet & { torch?: boolean };

function setTorch(stream: MediaStream | null, on: boolean): void {
  const track = stream?.getVideoTracks()[0];
  if (!track) return;
  track.applyConstraints({ advanced: [{ torch: on } as TorchConstraint] }).catch(() => undefined);
}

function stopTracks(stream: MediaStream | null): void {
  stream?.getTracks().forEach((t) => t.stop());
}

function canvasBlob(canvas: HTMLCanvasElement, type: string, quality?: number): Promise<Blob> {
  return new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('the frame could not be encoded'))), type, quality),
  );
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The camera: long documents swept past the webcam and joined into one picture, and photos. */
export function CameraView({
  settings,
  update,
  initialMode,
  onPicture,
  onClose,
  cam = cameraCommands,
}: CameraViewProps) {
  const { deviceId, res, torch } = settings.cam;
  const [mode, setMode] = useState<'long' | 'photo'>(initialMode);
  const [stream, setStream] = useState<MediaStream | null>(null);
  const [devices, setDevices] = useState<MediaDeviceInfo[]>([]);
  const [error, setError] = useState('');
  const [running, setRunning] = useState(false);
  const [last, setLast] = useState<FrameReply | null>(null);
  const [hint, setHint] = useState('');
  const [thumbs, setThumbs] = useState<Thumb[]>([]);
  const [hasTorch, setHasTorch] = useState(false);
  const [busy, setBusy] = useState(false);
  const videoRef = useRef<HTMLVideoElement>(null);
  const streamRef = useRef<MediaStream | null>(null);
  const loopOn = useRef(false);
  const loopDone = useRef<Promise<void>>(Promise.resolve());
  const torchRef = useRef(torch);
  torchRef.current = torch;

  // The stream, started again whenever the chosen camera or resolution changes.
  useEffect(() => {
    let current = true;
    let mine: MediaStream | null = null;
    const el = videoRef.current; // the video element is always rendered
    setError('');
    const { width, height } = resolutionOf(res);
    const video: MediaTrackConstraints = deviceId
      ? { deviceId: { exact: deviceId }, width: { ideal: width }, height: { ideal: height } }
      : { facingMode: { ideal: 'environment' }, width: { ideal: width }, height: { ideal: height } };
    // Every failure inside ends in the error line, so the promise itself never rejects.
    void (async () => {
      try {
        if (!navigator.mediaDevices?.getUserMedia)
          throw Object.assign(new Error('no media devices'), { name: 'NotFoundError' });
        const s = await navigator.mediaDevices.getUserMedia({ audio: false, video });
        if (!current) {
          stopTracks(s);
          return;
        }
        mine = s;
        streamRef.current = s;
        setStream(s);
        if (el) {
          el.srcObject = s;
          el.play().catch(() => undefined);
        }
        const track = s.getVideoTracks()[0];
        const caps = (track?.getCapabilities?.() ?? {}) as MediaTrackCapabilities & { torch?: unknown };
        const torchable = 'torch' in caps && caps.torch !== undefined && caps.torch !== false;
        setHasTorch(torchable);
        if (torchable && torchRef.current) setTorch(s, true);
        const all = await navigator.mediaDevices.enumerateDevices();
        if (current) setDevices(all.filter((d) => d.kind === 'videoinput'));
      } catch (err) {
        let cameras: number | undefined;
        try {
          cameras = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'videoinput').length;
        } catch {
          // Unknown: the error's own text says what went wrong.
        }
        if (current) setError(cameraErrorText(err, cameras));
      }
    })();
    return () => {
      current = false;
      stopTracks(mine);
      if (!mine) return;
      if (streamRef.current === mine) streamRef.current = null;
      // A stopped stream takes no photo and starts no run: the buttons wait for the next one,
      // which may never come (the camera busy or gone).
      const stopped = mine;
      setStream((s) => (s === stopped ? null : s));
      setHasTorch(false);
      if (el && el.srcObject === stopped) el.srcObject = null;
    };
  }, [deviceId, res]);

  // Leaving the view during a run drops the session.
  useEffect(
    () => () => {
      if (loopOn.current) {
        loopOn.current = false;
        cam.cancel().catch(() => undefined);
      }
    },
    [cam],
  );

  const grab = useCallback((): HTMLCanvasElement | null => {
    const el = videoRef.current;
    if (!el || el.videoWidth === 0) return null;
    const c = document.createElement('canvas');
    c.width = el.videoWidth;
    c.height = el.videoHeight;
    c.getContext('2d')?.drawImage(el, 0, 0);
    return c;
  }, []);

  const takePhoto = async () => {
    const frame = grab();
    if (!frame) return;
    setBusy(true);
    try {
      const png = await canvasBlob(frame, 'image/png');
      onPicture(await openBytes(await png.arrayBuffer()));
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const frameLoop = async () => {
    while (loopOn.current) {
      const frame = grab();
      if (!frame) {
        await sleep(100);
        continue;
      }
      let reply: FrameReply;
      try {
        const jpeg = await canvasBlob(frame, 'image/jpeg', 0.92);
        reply = await cam.frame(await jpeg.arrayBuffer());
      } catch (err) {
        setError(frameErrorText(err));
        loopOn.current = false;
        return;
      }
      setLast(reply);
      if (reply.push === 'first' || reply.push === 'kept') {
        const th = document.createElement('canvas');
        th.width = THUMB_WIDTH;
        th.height = thumbHeight(frame.width, frame.height);
        th.getContext('2d')?.drawImage(frame, 0, 0, th.width, th.height);
        const thumb: Thumb = {
          x: reply.x,
          y: reply.y,
          w: frame.width,
          h: frame.height,
          url: th.toDataURL('image/jpeg', 0.7),
        };
        setThumbs((list) => [...list, thumb]);
      }
      const next = hintAfter(reply.push);
      if (next !== null) setHint(next);
    }
  };

  const start = async () => {
    setError('');
    setThumbs([]);
    setLast(null);
    try {
      await cam.begin('camera');
    } catch (err) {
      setError(errorText(err));
      return;
    }
    loopOn.current = true;
    setRunning(true);
    setHint(HINT_START);
    loopDone.current = frameLoop();
  };

  const done = async () => {
    loopOn.current = false;
    await loopDone.current;
    setRunning(false);
    setBusy(true);
    try {
      onPicture(await cam.finish());
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const cancel = async () => {
    loopOn.current = false;
    await loopDone.current;
    setRunning(false);
    await cam.cancel().catch((err) => setError(errorText(err)));
  };

  const toggleTorch = () => {
    const on = !torch;
    update((s) => ({ ...s, cam: { ...s.cam, torch: on } }));
    setTorch(streamRef.current, on);
  };

  const panel = panelLayout(thumbs);
  return (
    <div className="page camera-view" data-view="camera" data-mode={mode}>
      <div className="camera-head">
        <button type="button" className="btn" onClick={onClose} disabled={running} data-action="back">
          <Icon name="back" /> Back
        </button>
        <div className="seg" role="group">
          <button
            type="button"
            className={'btn' + (mode === 'photo' ? ' btn-accent' : '')}
            disabled={running}
            aria-pressed={mode === 'photo'}
            onClick={() => setMode('photo')}
          >
            Photo
          </button>
          <button
            type="button"
            className={'btn' + (mode === 'long' ? ' btn-accent' : '')}
            disabled={running}
            aria-pressed={mode === 'long'}
            onClick={() => setMode('long')}
          >
            Long document
          </button>
        </div>
        <div className="camera-choices">
          {devices.length > 1 ? (
            <select
              value={deviceId}
              disabled={running}
              aria-label="Camera"
              data-choice="device"
              onChange={(e) => {
                const v = e.target.value;
                update((s) => ({ ...s, cam: { ...s.cam, deviceId: v } }));
              }}
            >
              <option value="">Default camera</option>
              {devices.map((d, i) => (
                <option key={d.deviceId || i} value={d.deviceId}>
                  {deviceLabel(d.label, i)}
                </option>
              ))}
            </select>
          ) : null}
          <select
            value={res}
            disabled={running}
            aria-label="Resolution"
            data-choice="res"
            onChange={(e) => {
              const v = e.target.value;
              update((s) => ({ ...s, cam: { ...s.cam, res: v } }));
            }}
          >
            <option value="720">720p</option>
            <option value="1080">1080p</option>
            <option value="2160">4K</option>
          </select>
          {hasTorch ? (
            <button
              type="button"
              className={'btn' + (torch ? ' btn-accent' : '')}
              title="Light"
              aria-label="Light"
              aria-pressed={torch}
              onClick={toggleTorch}
            >
              <Icon name="torch" />
            </button>
          ) : null}
        </div>
      </div>
      <div className="camera-main">
        <div className="camera-video">
          <video ref={videoRef} autoPlay playsInline muted />
          {mode === 'long' ? (
            <div className="camera-hint" data-hint>
              {running ? hint : LONG_IDLE_TEXT}
            </div>
          ) : null}
          {error ? (
            <div className="camera-error" role="alert">
              {error}
            </div>
          ) : null}
        </div>
        {mode === 'long' && thumbs.length > 0 ? (
          <div className="camera-stitched">
            <div className="label">Stitched so far</div>
            <div className="camera-panel" style={{ width: panel.width, height: panel.height }}>
              {panel.items.map((t, i) => (
                <img
                  key={i}
                  src={t.url}
                  alt=""
                  style={{ left: t.left, top: t.top, width: t.width, height: t.height }}
                />
              ))}
            </div>
          </div>
        ) : null}
      </div>
      <div className="camera-foot">
        {mode === 'photo' ? (
          <button
            type="button"
            className="btn btn-accent btn-lg"
            disabled={!stream || busy}
            onClick={() => void takePhoto()}
          >
            <Icon name="camera" /> Take photo
          </button>
        ) : running ? (
          <>
            <span className="camera-status" data-status>
              {statusLine(last)}
            </span>
            <button type="button" className="btn btn-accent btn-lg" disabled={busy} onClick={() => void done()}>
              <Icon name="check" /> Done
            </button>
            <button type="button" className="btn btn-lg" onClick={() => void cancel()}>
              <Icon name="close" /> Cancel
            </button>
          </>
        ) : (
          <button
            type="button"
            className="btn btn-accent btn-lg"
            disabled={!stream || busy}
            onClick={() => void start()}
          >
            <Icon name="play" /> Start
          </button>
        )}
      </div>
    </div>
  );
}
