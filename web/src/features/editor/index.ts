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
