/** Runs `work` with the busy text shown, and clears it however `work` ends. */
export async function withBusy<T>(setBusy: (text: string) => void, text: string, work: () => Promise<T>): Promise<T> {
  setBusy(text);
  try {
    return await work();
  } finally {
    setBusy('');
  }
}
