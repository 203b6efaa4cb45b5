// The one place that talks to the shell's command channel (ipc://).
//
// A call is a POST to ipc://localhost/<command>; the answer is 200 with the JSON text of the
// result, or any other status with the plain message text. Failures reject with that text as
// a plain string, so callers can show it as it is.
//
// Bodies are strings, ArrayBuffers or typed arrays only: WebKitGTK's UI process crashes on a
// Blob or FormData body to a custom scheme.
import { platform } from './platform';

export const IPC_BASE = 'ipc://localhost/';
export const META_HEADER = 'x-zephran';

/** A raw request body that the channel can carry. */
export type Bytes = ArrayBuffer | ArrayBufferView | string;

/** The metadata header value: JSON text, percent-encoded as a URI component. */
export function encodeMeta(meta: unknown): string {
  return encodeURIComponent(JSON.stringify(meta));
}

/** The message text of a failure, whatever was thrown (command calls reject with plain text). */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

function notInShell(name: string): Promise<never> {
  return Promise.reject(`${name} needs the Tamberlyn application: this page runs in an ordinary browser`);
}

async function send(name: string, headers: Record<string, string>, body: Bytes): Promise<unknown> {
  let res: Response;
  try {
    res = await fetch(IPC_BASE + encodeURIComponent(name), { method: 'POST', headers, body: body as BodyInit });
  } catch (err) {
    throw `Command ${name} could not be sent: ${errorText(err)}`;
  }
  let text: string;
  try {
    text = await res.text();
  } catch (err) {
    throw `Command ${name}: the answer could not be read: ${errorText(err)}`;
  }
  if (!res.ok) throw text !== '' ? text : `Command ${name} failed with status ${res.status}`;
  if (text === '') return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw `Command ${name} answered text that is not JSON`;
  }
}

/**
 * Calls a command of the back end (or a platform command such as "plugin:window|show") with
 * one object of named arguments. Resolves with the JSON answer; rejects with the message text.
 */
export function callCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!platform.inShell) return notInShell(name);
  return send(name, { 'content-type': 'application/json' }, JSON.stringify(args)) as Promise<T>;
}

function isBlobLike(body: unknown): boolean {
  return (
    (typeof Blob !== 'undefined' && body instanceof Blob) ||
    (typeof FormData !== 'undefined' && body instanceof FormData)
  );
}

/**
 * Calls a command that takes a picture as the raw request body; the metadata object, when
 * given, travels in the `x-zephran` header. Commands without metadata send no header.
 */
export function invokeWithBody<T = unknown>(name: string, bytes: Bytes, meta?: unknown): Promise<T> {
  if (!platform.inShell) return notInShell(name);
  if (isBlobLike(bytes)) {
    return Promise.reject(`Command ${name}: a picture must be sent as bytes, not as a Blob or FormData`);
  }
  const headers: Record<string, string> = { 'content-type': 'application/octet-stream' };
  if (meta !== undefined) headers[META_HEADER] = encodeMeta(meta);
  return send(name, headers, bytes) as Promise<T>;
}
