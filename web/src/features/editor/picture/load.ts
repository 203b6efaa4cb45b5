// Loading the picture the editor opens: through the shell's pixel pipe when it serves the
// address (no PNG to encode, carry and decode), else as an image.
import { pipedPath, pixelPipe } from '../../../lib/pixels';
import { context2d, newCanvas, type PictureCanvas } from '../model/base';

export interface PictureLoad {
  done: Promise<PictureCanvas>;
  /** A load whose answer is no longer wanted; `done` then never settles. */
  cancel(): void;
}

function loadImage(url: string, live: () => boolean): Promise<PictureCanvas> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    // The picture scheme allows any origin, so canvases made from it stay readable for saving.
    img.crossOrigin = 'anonymous';
    img.onload = () => {
      if (!live()) return;
      const canvas = newCanvas(img.naturalWidth, img.naturalHeight);
      context2d(canvas).drawImage(img, 0, 0);
      resolve(canvas);
    };
    img.onerror = () => {
      if (live()) reject(new Error('The picture could not be loaded.'));
    };
    img.src = url;
  });
}

export function loadPicture(url: string): PictureLoad {
  let live = true;
  const isLive = () => live;
  const pipe = pixelPipe();
  const path = pipedPath(url);
  const done: Promise<PictureCanvas> =
    pipe && path
      ? pipe(path).then(
          (px) => {
            const canvas = newCanvas(px.width, px.height);
            context2d(canvas).putImageData(new ImageData(px.data, px.width, px.height), 0, 0);
            return canvas;
          },
          () => loadImage(url, isLive),
        )
      : loadImage(url, isLive);
  return {
    done: done.then((c) => (live ? c : new Promise<PictureCanvas>(() => undefined))),
    cancel() {
      live = false;
    },
  };
}
