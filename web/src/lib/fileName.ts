const two = (n: number) => String(n).padStart(2, '0');

/** The stem every saved picture gets: "Tamberlyn 2026-03-07 at 09.05.01" (local time). */
export function defaultFileName(at: Date = new Date()): string {
  const date = `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
  const time = `${two(at.getHours())}.${two(at.getMinutes())}.${two(at.getSeconds())}`;
  return `Tamberlyn ${date} at ${time}`;
}
