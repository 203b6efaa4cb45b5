import { describe, expect, it } from 'vitest';
import {
  cameraErrorText,
  deviceLabel,
  frameErrorText,
  isLimitRefusal,
  NO_CAMERA,
  NOT_ALLOWED,
  panelLayout,
  statusLine,
  thumbHeight,
} from './logic';

describe('camera view rules', () => {
  it('status line', () => {
    expect(statusLine(null)).toBe('…');
    expect(statusLine({ frames: 1, w: 640, h: 480 })).toBe('1 frame · 640 × 480 px');
    expect(statusLine({ frames: 3, w: 1920, h: 2500 })).toBe('3 frames · 1920 × 2500 px');
  });

  it('camera errors', () => {
    expect(cameraErrorText(Object.assign(new Error('x'), { name: 'NotAllowedError' }))).toBe(NOT_ALLOWED);
    expect(cameraErrorText(Object.assign(new Error('x'), { name: 'NotFoundError' }))).toBe(NO_CAMERA);
    expect(cameraErrorText(Object.assign(new Error('busy'), { name: 'NotReadableError' }))).toBe(
      'The camera could not start: busy',
    );
    // No camera at all, told as a constraint error by WebKitGTK.
    const invalid = Object.assign(new Error('Invalid constraint'), { name: 'OverconstrainedError' });
    expect(cameraErrorText(invalid, 0)).toBe(NO_CAMERA);
    expect(cameraErrorText(invalid, 1)).toBe('The camera could not start: Invalid constraint');
    expect(cameraErrorText(Object.assign(new Error('x'), { name: 'NotAllowedError' }), 0)).toBe(NOT_ALLOWED);
    // A device in use keeps its own text even when none is listed.
    expect(cameraErrorText(Object.assign(new Error('busy'), { name: 'NotReadableError' }), 0)).toBe(
      'The camera could not start: busy',
    );
  });

  it('a frame refused at a limit tells the user to press Done; other failures keep their text', () => {
    const atLimit = 'The picture has reached its largest size (29,999 pixels on its longer side).';
    const full = 'The session holds as many frames as it can.';
    expect(isLimitRefusal(atLimit)).toBe(true);
    expect(isLimitRefusal(full)).toBe(true);
    expect(isLimitRefusal('could not read the picture: broken')).toBe(false);
    expect(frameErrorText(atLimit)).toBe(atLimit + ' Press Done to keep what was joined.');
    expect(frameErrorText(full)).toBe(full + ' Press Done to keep what was joined.');
    expect(frameErrorText(new Error('no camera session'))).toBe('no camera session');
  });

  it('thumbnails and the panel', () => {
    expect(thumbHeight(1920, 1080)).toBe(90);
    expect(panelLayout([])).toEqual({ width: 0, height: 0, items: [] });
    // One wide frame fills the width; a tall stitched area is held to 420 high.
    expect(panelLayout([{ x: 0, y: 0, w: 1920, h: 1080, url: 'a' }]).width).toBe(150);
    const tall = panelLayout([{ x: 0, y: 0, w: 100, h: 1000, url: 'a' }]);
    expect([tall.width, tall.height]).toEqual([42, 420]);
    // A frame further up and left moves the earlier one right and down.
    const moved = panelLayout([
      { x: 0, y: 0, w: 100, h: 100, url: 'a' },
      { x: -50, y: -100, w: 100, h: 100, url: 'b' },
    ]);
    expect(moved.items[0]).toMatchObject({ left: 50, top: 100 });
    expect(moved.items[1]).toMatchObject({ left: 0, top: 0 });
  });

  it('unnamed cameras', () => {
    expect(deviceLabel('', 1)).toBe('Camera 2');
    expect(deviceLabel('Front', 0)).toBe('Front');
  });
});
