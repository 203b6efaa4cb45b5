// A stand-in for the shell's command channel: answers fetch calls to ipc://localhost/ from a
// table of handlers and records every request.
import { vi } from 'vitest';

export interface Sent {
  name: string;
  headers: Record<string, string>;
  body: unknown;
  /** The body read as JSON when it is a string. */
  args: unknown;
}

export type Answer = { status?: number; body?: string } | Promise<{ status?: number; body?: string }>;
export type Handler = (sent: Sent) => Answer;

export function fakeShell(handlers: Record<string, Handler> = {}) {
  const sent: Sent[] = [];
  const fetchFake = vi.fn(async (input: string, init?: RequestInit) => {
    const prefix = 'ipc://localhost/';
    if (!input.startsWith(prefix)) throw new TypeError('Load failed');
    const name = decodeURIComponent(input.slice(prefix.length));
    const headers = { ...(init?.headers as Record<string, string>) };
    const body = init?.body;
    let args: unknown;
    if (typeof body === 'string') {
      try {
        args = JSON.parse(body);
      } catch {
        args = undefined;
      }
    }
    const s: Sent = { name, headers, body, args };
    sent.push(s);
    const handler = handlers[name];
    const answer = handler ? await handler(s) : { status: 400, body: `Command ${name} not found` };
    return new Response(answer.body ?? 'null', {
      status: answer.status ?? 200,
      headers: { 'content-type': (answer.status ?? 200) === 200 ? 'application/json' : 'text/plain; charset=utf-8' },
    });
  });
  vi.stubGlobal('fetch', fetchFake);
  return { sent, fetch: fetchFake, names: () => sent.map((s) => s.name) };
}

export const ok = (value: unknown): Answer => ({ body: JSON.stringify(value) });
export const fail = (text: string): Answer => ({ status: 400, body: text });
