// The start page: every way to make a picture, then the library and the settings.
import type { DragEvent, ReactNode } from 'react';
import { Icon } from '../../components/Icon';
import { AppMark } from '../../components/brand/AppMark';
import { MakerCredit } from '../../components/brand/MakerCredit';
import { MAKER } from '../../components/brand/about';
import type { SettingsChange, UiSettings } from '../../lib/settings';
import type { CaptureKind, ScrollCfg } from '../../lib/types';

/** The four shortcuts in display form ("Ctrl+Shift+2"; "" for none). */
export interface KeyLabels {
  region: string;
  scroll: string;
  full: string;
  grids: string;
}

/** Why a shortcut does nothing, by action, in words for the user. */
export type KeyProblems = Partial<Record<keyof KeyLabels, string>>;

export interface HomePageProps {
  settings: UiSettings;
  update: (change: SettingsChange) => void;
  /** `platform_info` said this device may capture the screen. */
  screenCapture: boolean;
  inShell: boolean;
  /** The version `platform_info` reported ("" until it answers). */
  version: string;
  keyLabels: KeyLabels;
  /** Shortcuts that could not be registered: said where the key is shown. */
  keyProblems?: KeyProblems;
  /** A picture was opened before, so the editor can be reopened on it. */
  hasPicture: boolean;
  onBack: () => void;
  onCapture: (kind: CaptureKind) => void;
  /** Opens the camera page in one of its modes. */
  onCamera: (mode: 'long' | 'photo') => void;
  onStitchPhotos: () => void;
  onVideo: () => void;
  onOpenPicture: () => void;
  /** Files dropped on the page. */
  onDropFiles: (files: File[]) => void;
  /** The picture library (in the shell only). */
  dashboard?: ReactNode;
  /** The settings panel of the section "After Every Capture". */
  settingsPanel?: ReactNode;
}

const DELAYS: ReadonlyArray<[number, string]> = [
  [0, 'Off'],
  [3, '3 s'],
  [5, '5 s'],
  [10, '10 s'],
];

const GRIDS_OUTPUTS: ReadonlyArray<[string, string]> = [
  ['below', 'Page, Then Each Grid Below'],
  ['inplace', 'Grids Expanded In Place'],
  ['separate', 'Page + Each Grid'],
  ['pdf', 'One PDF'],
];

type Direction = 'up' | 'down' | 'left' | 'right';

const PRESETS: ReadonlyArray<[string, Pick<ScrollCfg, Direction>]> = [
  ['Down only', { up: false, down: true, left: false, right: false }],
  ['Whole page height', { up: true, down: true, left: false, right: false }],
  ['Everything', { up: true, down: true, left: true, right: true }],
];

const AUTO_TEXT =
  'Pick the page area. Tamberlyn turns the mouse wheel itself in the directions you tick, starting from where the page is now, and joins everything into one picture. Hands off the mouse — moving it or pressing Esc stops.';
const MANUAL_TEXT =
  'Pick the page area, then scroll up, down, left or right at your own pace — wheel, scroll bars, keys or touchpad. Tamberlyn follows and joins everything into one picture. Press Done or Esc when finished.';
const GRIDS_TEXT =
  'For pages with several areas that scroll on their own, such as tables or spreadsheets with their own scroll bars. Click the page, then drag a box around every grid. Tamberlyn scrolls each grid all the way across and down, in reading order (left to right, then downwards), and adds every grid in full, with nothing left to scroll, below the page one after another. Hands off the mouse while it works.';

interface TileProps {
  icon: string;
  title: string;
  text: string;
  onClick: () => void;
  disabled?: boolean;
  kind?: string;
  /** A problem with the tile's shortcut, shown under its text. */
  warn?: string;
}

function Tile({ icon, title, text, onClick, disabled = false, kind, warn }: TileProps) {
  return (
    <button type="button" className="tile" disabled={disabled} onClick={onClick} data-tile={kind}>
      <span className="tile-icon">
        <Icon name={icon} size={22} />
      </span>
      <span className="tile-title">{title}</span>
      <span className="tile-text">{text}</span>
      {warn ? <span className="tile-warn">{warn}</span> : null}
    </button>
  );
}

interface SegProps<T> {
  options: ReadonlyArray<[T, string]>;
  value: T;
  onPick: (v: T) => void;
  label: string;
  disabled?: boolean;
}

/** A row of buttons of which one is marked. */
export function Segmented<T extends string | number>({ options, value, onPick, label, disabled = false }: SegProps<T>) {
  return (
    <div className="segmented" role="group" aria-label={label}>
      {options.map(([v, text]) => (
        <button
          key={String(v)}
          type="button"
          className={v === value ? 'seg is-on' : 'seg'}
          aria-pressed={v === value}
          disabled={disabled}
          onClick={() => onPick(v)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

const ARROW = 'M12 19V5M6 11l6-6 6 6';

function DirectionToggle({
  label,
  angle,
  on,
  disabled,
  onFlip,
}: {
  label: string;
  angle: number;
  on: boolean;
  disabled: boolean;
  onFlip: () => void;
}) {
  return (
    <button type="button" className={on ? 'dir on' : 'dir'} aria-pressed={on} disabled={disabled} onClick={onFlip}>
      <svg
        width={14}
        height={14}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={2.2}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        style={{ transform: `rotate(${angle}deg)` }}
      >
        <path d={ARROW} />
      </svg>
      <span>{label}</span>
    </button>
  );
}

function KeyHint({ label, problem }: { label: string; problem?: string }) {
  return (
    <p className="key-hint">
      {label ? <kbd>{label}</kbd> : 'No shortcut'}
      {problem ? <span className="key-hint-warn">{problem}</span> : null}
    </p>
  );
}

export function HomePage(props: HomePageProps) {
  const { settings, update, screenCapture, inShell, keyLabels, onCapture } = props;
  const problems = props.keyProblems ?? {};
  const scroll = settings.scroll;
  const manual = !scroll.auto;
  const setScroll = (change: Partial<ScrollCfg>) => update((s) => ({ ...s, scroll: { ...s.scroll, ...change } }));
  const noDirection = scroll.auto && !scroll.up && !scroll.down && !scroll.left && !scroll.right;
  const gridsOutput = typeof scroll.gridsOutput === 'string' ? scroll.gridsOutput : 'below';

  const onDragOver = (e: DragEvent) => e.preventDefault();
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    props.onDropFiles(Array.from(e.dataTransfer?.files ?? []));
  };

  const dir = (d: Direction, label: string, angle: number) => (
    <DirectionToggle
      label={label}
      angle={angle}
      on={scroll[d]}
      disabled={manual}
      onFlip={() => setScroll({ [d]: !scroll[d] })}
    />
  );

  return (
    <div className="home" onDragOver={onDragOver} onDrop={onDrop} data-view="home">
      <div className="home-inner">
        <header className="home-head">
          <AppMark size={64} />
          <div className="home-brand">
            <h1 className="home-title">Tamberlyn</h1>
            <p className="home-tagline">Capture anything, mark what matters, save it any way you like.</p>
          </div>
          <div className="home-head-acts">
            <MakerCredit />
            {props.hasPicture ? (
              <button type="button" className="btn" onClick={props.onBack}>
                Back To The Picture <Icon name="back" className="turn-half" />
              </button>
            ) : null}
          </div>
        </header>

        {screenCapture ? (
          <section className="card" aria-labelledby="home-screen">
            <div className="card-head">
              <h2 className="label" id="home-screen">
                Screen
              </h2>
              <div className="delay">
                <span className="delay-label">
                  <Icon name="timer" size={16} /> Delay
                </span>
                <Segmented
                  label="Delay"
                  options={DELAYS}
                  value={settings.delay}
                  onPick={(delay) => update((s) => ({ ...s, delay }))}
                />
              </div>
            </div>
            <div className="tiles">
              <Tile
                kind="region"
                icon="region"
                title="Region Or Window"
                text={'Drag a box or click a window · ' + keyLabels.region}
                warn={problems.region}
                onClick={() => onCapture('region')}
              />
              <Tile
                kind="full"
                icon="monitor"
                title="Full Screen"
                text={'The screen under the pointer · ' + keyLabels.full}
                warn={problems.full}
                onClick={() => onCapture('full')}
              />
              <Tile
                kind="all"
                icon="screens"
                title="All Screens"
                text="Every monitor as one picture"
                onClick={() => onCapture('all')}
              />
            </div>
          </section>
        ) : null}

        {screenCapture ? (
          <section className="card" aria-labelledby="home-scroll">
            <div className="card-head">
              <h2 className="label" id="home-scroll">
                Scrolling Page
              </h2>
              <span className="card-note">web pages, documents, spreadsheets — taller or wider than the screen</span>
            </div>
            <div className="scroll-grid">
              <div className="scroll-mode">
                <Segmented
                  label="Who scrolls"
                  options={[
                    ['manual', 'I scroll (manual)'],
                    ['auto', 'Tamberlyn scrolls (auto)'],
                  ]}
                  value={scroll.auto ? 'auto' : 'manual'}
                  onPick={(m) => setScroll({ auto: m === 'auto' })}
                />
                <p className="explain">{scroll.auto ? AUTO_TEXT : MANUAL_TEXT}</p>
                <div className="scroll-start">
                  <button
                    type="button"
                    className="btn btn-accent btn-lg"
                    disabled={noDirection}
                    onClick={() => onCapture('scroll')}
                  >
                    <Icon name="scroll" /> Start Scrolling Capture
                  </button>
                  <KeyHint label={keyLabels.scroll} problem={problems.scroll} />
                </div>
              </div>
              <div className={manual ? 'directions dim' : 'directions'}>
                <p className="small-label">Auto-scroll directions (from the current position)</p>
                <div className="dir-pad">
                  <span />
                  {dir('up', 'Up', 0)}
                  <span />
                  {dir('left', 'Left', -90)}
                  <span className="dir-mid">
                    <Icon name="scrollAll" size={22} />
                  </span>
                  {dir('right', 'Right', 90)}
                  <span />
                  {dir('down', 'Down', 180)}
                  <span />
                </div>
                <div className="presets">
                  {PRESETS.map(([label, dirs]) => (
                    <button
                      key={label}
                      type="button"
                      className="btn btn-sm"
                      disabled={manual}
                      onClick={() => setScroll(dirs)}
                    >
                      {label}
                    </button>
                  ))}
                </div>
              </div>
            </div>

            <div className="grids">
              <h3 className="sub-head">Scrolling Grids</h3>
              <p className="explain">{GRIDS_TEXT}</p>
              <div className="grids-row">
                <span className="small-label">Result</span>
                <Segmented
                  label="Result"
                  options={GRIDS_OUTPUTS}
                  value={gridsOutput}
                  onPick={(v) => setScroll({ gridsOutput: v })}
                />
              </div>
              <div className="scroll-start">
                <button type="button" className="btn btn-lg" onClick={() => onCapture('grids')}>
                  <Icon name="scrollAll" /> Start Scrolling Grids
                </button>
                <KeyHint label={keyLabels.grids} problem={problems.grids} />
              </div>
            </div>
          </section>
        ) : null}

        <section className="card" aria-labelledby="home-files">
          <div className="card-head">
            <h2 className="label" id="home-files">
              Camera And Files
            </h2>
          </div>
          <div className="tiles">
            <Tile
              kind="long"
              icon="bill"
              title="Long Document"
              disabled={!inShell}
              text="Bills, receipts, forms up to a foot long or more: sweep the camera, get one picture"
              onClick={() => props.onCamera('long')}
            />
            <Tile
              kind="photo"
              icon="camera"
              title="Photo"
              text="Take a photo with the webcam"
              onClick={() => props.onCamera('photo')}
            />
            <Tile
              kind="photos"
              icon="photos"
              title="Stitch Photos"
              disabled={!inShell}
              text="Join overlapping photos or screenshots you already have"
              onClick={props.onStitchPhotos}
            />
            <Tile
              kind="video"
              icon="video"
              title="Long Document From Video"
              disabled={!inShell}
              text="Pick a video filmed slowly along a long bill or receipt, get one long picture"
              onClick={props.onVideo}
            />
            <Tile
              kind="open"
              icon="open"
              title="Open A Picture"
              text="Edit any picture · or drop / paste one here"
              onClick={props.onOpenPicture}
            />
          </div>
          {inShell && !screenCapture ? (
            <p className="card-foot-note">
              Open a picture or a screenshot to mark it up, join screenshots that overlap into one long picture, or use
              the camera for long documents.
            </p>
          ) : null}
        </section>

        {inShell ? props.dashboard : null}

        <section className="card" aria-labelledby="home-after">
          <div className="card-head">
            <h2 className="label" id="home-after">
              After Every Capture
            </h2>
          </div>
          {props.settingsPanel}
        </section>

        <footer className="home-foot">
          <MakerCredit />
          <p className="home-foot-line">
            Tamberlyn{props.version ? ' ' + props.version : ''} · {MAKER}
          </p>
        </footer>
      </div>
    </div>
  );
}
