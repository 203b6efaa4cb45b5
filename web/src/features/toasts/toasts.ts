// Toast messages at the bottom right of the main view.

export interface Toast {
  id: number;
  msg: string;
  path?: string;
}

/** At most this many toasts stand at once; a new one pushes out the oldest. */
export const MAX_TOASTS = 4;
/** A plain message is read at a glance. */
export const TOAST_MS = 5000;
/** A toast with a file path stays longer so its Show button can be reached. */
export const TOAST_WITH_PATH_MS = 9000;

export function pushToast(list: readonly Toast[], toast: Toast): Toast[] {
  return [...list.slice(-(MAX_TOASTS - 1)), toast];
}

export function toastLifetime(toast: Toast): number {
  return toast.path ? TOAST_WITH_PATH_MS : TOAST_MS;
}

export interface ToastClock {
  now(): number;
  random(): number;
  setTimer(fn: () => void, ms: number): unknown;
}

const realClock: ToastClock = {
  now: () => Date.now(),
  random: () => Math.random(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
};

export interface ToastStore {
  getSnapshot: () => readonly Toast[];
  subscribe: (listener: () => void) => () => void;
  show(msg: string, path?: string): void;
  dismiss(id: number): void;
}

/** The list of toasts with their timers; React reads it through useSyncExternalStore. */
export function createToastStore(clock: ToastClock = realClock): ToastStore {
  let toasts: readonly Toast[] = [];
  const listeners = new Set<() => void>();
  const set = (next: readonly Toast[]) => {
    toasts = next;
    for (const l of [...listeners]) l();
  };
  const dismiss = (id: number) => {
    if (toasts.some((t) => t.id === id)) set(toasts.filter((t) => t.id !== id));
  };
  return {
    getSnapshot: () => toasts,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    show(msg, path) {
      let id = clock.now() + clock.random();
      // Two toasts in one millisecond must not share an id: dismissing one would take both.
      while (toasts.some((t) => t.id === id)) id += 1e-3;
      const toast: Toast = { id, msg };
      if (path) toast.path = path;
      set(pushToast(toasts, toast));
      clock.setTimer(() => dismiss(toast.id), toastLifetime(toast));
    },
    dismiss,
  };
}
