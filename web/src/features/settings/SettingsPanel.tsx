// The settings panel of the home page ("After Every Capture"): what happens to each capture,
// the shortcuts, the small icon and the scrolling fine-tuning.
import type { ReactNode } from 'react';
import { Icon } from '../../components/Icon';
import type { SettingsChange, UiSettings } from '../../lib/settings';
import type { MiniCfg, ScrollCfg } from '../../lib/types';

export const AUTO_FORMATS = ['png', 'jpg', 'pdf', 'tiff', 'gif', 'webp', 'bmp'] as const;
export const MAX_SIDES = [10000, 20000, 30000] as const;

export interface SettingsPanelProps {
  settings: UiSettings;
  update: (change: SettingsChange) => void;
  inShell: boolean;
  screenCapture: boolean;
  /** The four shortcut rows with their note (owned by the shortcuts feature). */
  shortcuts?: ReactNode;
  /** `print_screen_taken` answered true. */
  printScreenTaken: boolean;
  onOpenKeyboardSettings: () => void;
  /** The back end's small-icon settings; null until `mini_get` answers. */
  mini: MiniCfg | null;
  onMini: (change: Partial<Pick<MiniCfg, 'shown' | 'startSmall'>>) => void;
  /** Opens the folder dialog; answers the chosen folder or null. */
  chooseFolder: (start: string) => Promise<string | null>;
  /** Mounts the update status card here when there is one. */
  updateCard?: ReactNode;
}

export function SettingsPanel(props: SettingsPanelProps) {
  const { settings, update, inShell } = props;
  const set = <K extends keyof UiSettings>(key: K, value: UiSettings[K]) => update((s) => ({ ...s, [key]: value }));
  const setScroll = (change: Partial<ScrollCfg>) => update((s) => ({ ...s, scroll: { ...s.scroll, ...change } }));
  const keys = settings.keys;
  const printScreenWarning =
    props.printScreenTaken && [keys.region, keys.scroll, keys.full, keys.grids].some((k) => k === 'PrintScreen');
  const stepPercent = Math.round(settings.scroll.stepFraction * 100);

  const browse = async () => {
    let chosen: string | null;
    try {
      chosen = await props.chooseFolder(settings.folder);
    } catch {
      return; // A dialog that cannot open changes nothing; the field still takes a typed folder.
    }
    if (typeof chosen === 'string' && chosen !== '') update((s) => ({ ...s, folder: chosen }));
  };

  return (
    <div className="settings">
      <div className="settings-col">
        <label className="check">
          <input
            type="checkbox"
            checked={settings.copyAfter}
            disabled={!inShell}
            onChange={(e) => set('copyAfter', e.target.checked)}
          />
          {' Copy to the clipboard'}
        </label>
        <div className="row">
          <label className="check">
            <input
              type="checkbox"
              checked={settings.autoSave}
              disabled={!inShell}
              onChange={(e) => set('autoSave', e.target.checked)}
            />
            {' Save automatically as'}
          </label>
          <select
            className="select"
            aria-label="Format of automatic saves"
            value={settings.autoFormat}
            onChange={(e) => set('autoFormat', e.target.value)}
          >
            {/* A format chosen in the Save dialog outside these seven stays stored; the list then marks none. */}
            {(AUTO_FORMATS as readonly string[]).includes(settings.autoFormat) ? null : (
              <option value={settings.autoFormat} hidden>
                {settings.autoFormat.toUpperCase()}
              </option>
            )}
            {AUTO_FORMATS.map((f) => (
              <option key={f} value={f}>
                {f.toUpperCase()}
              </option>
            ))}
          </select>
        </div>
        <div className="row">
          <input
            className="field"
            type="text"
            value={settings.folder}
            placeholder="Folder for saved captures"
            aria-label="Folder for saved captures"
            spellCheck={false}
            onChange={(e) => set('folder', e.target.value)}
          />
          <button type="button" className="btn" disabled={!inShell} onClick={() => void browse()}>
            <Icon name="folder" /> Browse
          </button>
        </div>
        <p className="note">The editor always opens too, so you can mark up and save again in another format.</p>
        {inShell ? null : (
          <p className="note">Copying, saving and choosing a folder work in the Tamberlyn app, not in a browser.</p>
        )}
        {props.updateCard}
      </div>

      {props.screenCapture ? (
        <div className="settings-col">
          <p className="small-label">Shortcuts (work from any app)</p>
          {props.shortcuts}
          {printScreenWarning ? (
            <div className="warn">
              <p>
                Windows is set to open its own screen capture when Print Screen is pressed, so Tamberlyn never receives
                the key. To use Print Screen for Tamberlyn, turn off "Use the Print screen key to open screen capture"
                in Windows Settings, then restart Tamberlyn. Or choose another key above.
              </p>
              <button type="button" className="btn btn-sm" onClick={props.onOpenKeyboardSettings}>
                Open Keyboard Settings
              </button>
            </div>
          ) : null}

          {props.mini ? (
            <div className="mini-block">
              <p className="small-label">Small Icon</p>
              <label className="check">
                <input
                  type="checkbox"
                  checked={props.mini.shown === true}
                  onChange={(e) => props.onMini({ shown: e.target.checked })}
                />
                {' Show the small Tamberlyn icon on the screen'}
              </label>
              <label className="check">
                <input
                  type="checkbox"
                  checked={props.mini.startSmall === true}
                  onChange={(e) => props.onMini({ startSmall: e.target.checked })}
                />
                {' Start as the small icon (this window opens from it)'}
              </label>
              <p className="note">
                Closing this window keeps Tamberlyn running in the small icon and the tray, so the keys keep working.
                Quit from the icon's right-click menu or the tray.
              </p>
            </div>
          ) : null}

          <details className="fine">
            <summary>Scrolling fine-tuning</summary>
            <label className="slider">
              <span>Wait after each auto-scroll step: {settings.scroll.settleMs} ms (raise for slow pages)</span>
              <input
                type="range"
                min={150}
                max={2000}
                step={50}
                value={settings.scroll.settleMs}
                onChange={(e) => setScroll({ settleMs: Number(e.target.value) })}
              />
            </label>
            <label className="slider">
              <span>Auto-scroll step: {stepPercent} % of the view</span>
              <input
                type="range"
                min={30}
                max={80}
                step={1}
                value={stepPercent}
                onChange={(e) => setScroll({ stepFraction: Number(e.target.value) / 100 })}
              />
            </label>
            <label className="row">
              <span>Longest picture</span>
              <select
                className="select"
                value={settings.scroll.maxSide}
                onChange={(e) => setScroll({ maxSide: Number(e.target.value) })}
              >
                {MAX_SIDES.map((n) => (
                  <option key={n} value={n}>
                    {n.toLocaleString()} px
                  </option>
                ))}
              </select>
            </label>
          </details>
        </div>
      ) : null}
    </div>
  );
}
