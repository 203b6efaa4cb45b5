// Back-end events. The page asks the shell for an event with `plugin:event|listen` and the
// shell delivers it by calling window.__zephranDeliver(name, payload). Several subscribers of
// one name share one shell subscription; listen and unlisten calls of one name run one after
// another, so a quick unsubscribe and resubscribe (React's strict mode does exactly that)
// can never leave the shell in the wrong state.
import { callCommand } from './ipc';

export interface ZEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: ZEvent<T>) => void;

declare global {
  interface Window {
    __zephranDeliver?: (name: string, payload: unknown) => void;
  }
}

interface Subscription {
  handlers: Set<EventHandler>;
  /** Whether the shell has accepted a listen that no unlisten has ended. */
  listening: boolean;
  /** The end of the queue of shell calls for this name; never rejects. */
  queue: Promise<void>;
}

const subscriptions = new Map<string, Subscription>();

function subscriptionOf(name: string): Subscription {
  let sub = subscriptions.get(name);
  if (!sub) {
    sub = { handlers: new Set(), listening: false, queue: Promise.resolve() };
    subscriptions.set(name, sub);
  }
  return sub;
}

/** Brings the shell's subscription in line with whether anyone here still listens. */
function reconcile(name: string, sub: Subscription, target?: string): Promise<void> {
  const run = sub.queue.then(async () => {
    const want = sub.handlers.size > 0;
    if (want === sub.listening) return;
    const args: Record<string, unknown> = { event: name };
    if (target !== undefined) args.target = target;
    await callCommand(want ? 'plugin:event|listen' : 'plugin:event|unlisten', args);
    sub.listening = want;
  });
  sub.queue = run.catch(() => undefined);
  return run;
}

/** Hands one delivered event to every handler of its name. */
export function deliverEvent(name: string, payload: unknown): void {
  const sub = subscriptions.get(name);
  if (!sub) return;
  for (const handler of [...sub.handlers]) {
    try {
      handler({ event: name, payload });
    } catch (err) {
      console.error(`handler of event ${name} failed:`, err);
    }
  }
}

if (typeof window !== 'undefined') window.__zephranDeliver = deliverEvent;

/**
 * Subscribes to a back-end event. Resolves, once the shell delivers it, with the function that
 * ends this subscription; rejects with the shell's message when it refuses.
 * `target` (a window label) is passed on to the shell when given; without it events come from
 * any sender.
 */
export async function listenEvent<T = unknown>(
  name: string,
  handler: EventHandler<T>,
  target?: string,
): Promise<() => void> {
  const sub = subscriptionOf(name);
  // Each call gets its own entry, so subscribing one function twice needs two unsubscribes.
  const entry: EventHandler = (e) => handler(e as ZEvent<T>);
  sub.handlers.add(entry);
  try {
    await reconcile(name, sub, target);
  } catch (err) {
    sub.handlers.delete(entry);
    throw err;
  }
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    sub.handlers.delete(entry);
    reconcile(name, sub).catch(() => undefined);
  };
}

/** For tests: forget every subscription. */
export function resetEventsForTest(): void {
  subscriptions.clear();
}
