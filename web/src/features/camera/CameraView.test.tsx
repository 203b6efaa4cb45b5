// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings, type UiSettings } from '../../lib/settings';
import { CameraView } from './CameraView';
import type { CameraCommands } from './cameraCommands';

vi.hoisted(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

let root: Root;
let host: HTMLDivElement;

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });

function fakeStream() {
  const track = { stop: vi.fn(), getCapabilities: () => ({}), applyConstraints: () => Promise.resolve() };
  return { track, stream: { getTracks: () => [track], getVideoTracks: () => [track] } as unknown as MediaStream };
}

const cam: CameraCommands = {
  begin: vi.fn(async () => undefined),
  frame: vi.fn(),
  finish: vi.fn(),
  cancel: vi.fn(async () => undefined),
};

function render(settings: UiSettings, mode: 'photo' | 'long') {
  return act(async () =>
    root.render(
      <CameraView
        settings={settings}
        update={() => undefined}
        initialMode={mode}
        onPicture={() => undefined}
        onClose={() => undefined}
        cam={cam}
      />,
    ),
  );
}

const footButton = () => host.querySelector<HTMLButtonElement>('.camera-foot button')!;

beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('a camera that does not start again', () => {
  it.each([
    ['photo', 'Take photo'],
    ['long', 'Start'],
  ] as const)('in %s mode leaves "%s" off: the stopped stream is gone', async (mode, label) => {
    const first = fakeStream();
    const getUserMedia = vi
      .fn()
      .mockResolvedValueOnce(first.stream)
      .mockRejectedValueOnce(Object.assign(new Error('the device is busy'), { name: 'NotReadableError' }));
    vi.stubGlobal('navigator', {
      ...navigator,
      mediaDevices: { getUserMedia, enumerateDevices: async () => [{ kind: 'videoinput', deviceId: 'a' }] },
    });
    const settings = defaultSettings();
    await render(settings, mode);
    await flush();
    expect(footButton().textContent).toContain(label);
    expect(footButton().disabled).toBe(false);

    await render({ ...settings, cam: { ...settings.cam, res: '2160' } }, mode);
    await flush();
    expect(first.track.stop).toHaveBeenCalled();
    expect(host.textContent).toContain('the device is busy');
    expect(footButton().disabled).toBe(true);
  });
});
