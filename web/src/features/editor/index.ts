/**
 * The annotation editor's model and drawing, as plain functions over plain records.
 *
 * - model/marks: `Mark` and its tables, new-mark style, geometry (boxes, bounds, text boxes,
 *   callout layout), `moveMark`, `markFont`, ids and step numbers.
 * - model/measure: `textWidth`, `wrapText`; `setTextMeasurer` injects a measurer in tests.
 * - model/base: `BasePicture`, `makeBasePicture`, `newCanvas`, `context2d`.
 * - model/project: the stored project text (`projectText`, `loadProject`).
 * - model/hit: `hitMark`, `markAt`.
 * - render/draw: `drawMarks`, `drawMark`, `flattenMarks`, `tintColour`, `contrastInk`.
 * - render/effects: blur and pixelate areas and their page-wide cache.
 * - picture/transforms: `mapMarks`, `rotateOrFlip`, `resizeFromAnswer`, `resizePicture`, `cropPicture`.
 * - picture/filter: `documentFilter` and its kernel over RGBA arrays.
 * - tools/tools: `TOOL_TABLE`, `PALETTE`, `keyLabel`, `markHandles`, `HANDLE_CURSORS`, `dragHandle`, `scaleMark`.
 * - tools/clipboard: the marks clipboard (`copyMarks`, `readMarksClipboard`, `pasteMarks`).
 * - history/history: `EditorSnapshot`, `EditorHistory`, `pushSnapshot`, `undo`, `redo`.
 * - picture/later: `filterLater`, a filter run once "Working…" shows.
 * - view/viewTransform: `fitView`, `zoomAt`, `zoomReadout`, `wheelFactor`.
 * - view/keys: the key table (`editorKey`) and `typingTarget`.
 * - view/gestures: `drawTarget` (Shift snapping), `cropFromDrag`, pick distances.
 * - save/formats: `EXPORT_FORMAT_TABLE`, `exportFormat`, `defaultFileName` and the dialog's texts.
 * - save/saving: `SaveTracker`, `saveToLibrary`, `LibrarySaver` (autosave and final save),
 *   `editorSave`, `editorCopy`, `quickSaveRequest`, `encodeCanvasPng`.
 *
 * The view itself is AnnotationEditor.tsx with its parts in view/ (TopBar, StyleBar and
 * ToolColumn, TextBox, paint) and save/SaveDialog.tsx; they are not exported here.
 *
 * Every operation returns a new value; nothing changes its arguments.
 */
export * from './model/marks';
export * from './model/measure';
export * from './model/base';
export * from './model/project';
export * from './model/geometry';
export * from './model/hit';
export * from './render/draw';
export * from './render/effects';
export * from './picture/transforms';
export * from './picture/filter';
export * from './tools/tools';
export * from './tools/clipboard';
export * from './history/history';
export * from './picture/later';
export * from './view/viewTransform';
export * from './view/keys';
export * from './view/gestures';
export * from './save/formats';
export * from './save/saving';
