// The editor's modules bundled for a plain page: one script that sets window.editor to the
// exports of src/features/editor/index.ts. Browser tests and the benchmark load it into
// about:blank, so they need no server and no build of the app.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export async function bundleEditor() {
  const out = await build({
    configFile: false,
    root: web,
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      lib: { entry: path.join(web, 'src/features/editor/index.ts'), formats: ['iife'], name: 'editor' },
    },
  });
  const result = Array.isArray(out) ? out[0] : out;
  return result.output.find((o) => o.type === 'chunk').code;
}

export const CHROMIUM = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
};

/** A blank page with the editor's modules loaded as window.editor. */
export async function editorPage(browser, code, problems = []) {
  const page = await browser.newPage();
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('console', (msg) => msg.type() === 'error' && problems.push(`console: ${msg.text()}`));
  await page.goto('about:blank');
  await page.addScriptTag({ content: code });
  await page.waitForFunction(() => typeof window.editor?.drawMarks === 'function');
  return page;
}

/** The editor view with React, CSS included, as one script that sets window.editorView. */
export async function bundleEditorView() {
  const out = await build({
    configFile: false,
    root: web,
    logLevel: 'silent',
    define: { 'process.env.NODE_ENV': '"production"' },
    build: {
      write: false,
      minify: false,
      cssCodeSplit: false,
      lib: { entry: path.join(web, 'tests/browser/editor-view-entry.tsx'), formats: ['iife'], name: 'editorView' },
    },
  });
  const result = Array.isArray(out) ? out[0] : out;
  const js = result.output.find((o) => o.type === 'chunk').code;
  const css = result.output
    .filter((o) => o.type === 'asset' && o.fileName.endsWith('.css'))
    .map((o) => String(o.source))
    .join('\n');
  return { js, css };
}
