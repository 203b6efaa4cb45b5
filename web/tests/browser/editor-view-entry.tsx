// The editor view alone on a blank page, for browser tests: window.editorView.mount(pic, settings)
// shows it filling the window; its notices are kept in window.__toasts.
import { createRoot, type Root } from 'react-dom/client';
import { AnnotationEditor } from '../../src/features/editor/AnnotationEditor';
import { defaultSettings, type UiSettings } from '../../src/lib/settings';
import type { EditorPicture } from '../../src/lib/types';
import '../../src/styles/app.css';

let root: Root | null = null;

export function mount(pic: EditorPicture, over: Partial<UiSettings> = {}): void {
  root?.unmount();
  const host = document.createElement('div');
  document.body.replaceChildren(host);
  root = createRoot(host);
  let settings: UiSettings = { ...defaultSettings(), ...over };
  const w = window as unknown as { __toasts: string[] };
  w.__toasts = [];
  const render = () =>
    root!.render(
      <AnnotationEditor
        pic={pic}
        settings={settings}
        update={(change) => {
          settings = change(settings);
          render();
        }}
        toast={(msg) => w.__toasts.push(msg)}
        onClose={() => undefined}
      />,
    );
  render();
}
