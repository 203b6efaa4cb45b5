// Shortcut texts as the home page shows them.

/** "CommandOrControl+Shift+2" shows as "Ctrl+Shift+2"; "" as nothing. */
export function displayAccelerator(acc: string): string {
  if (!acc) return '';
  return acc
    .replace('CommandOrControl', 'Ctrl')
    .split('+')
    .map((p) => p.trim())
    .join('+');
}
