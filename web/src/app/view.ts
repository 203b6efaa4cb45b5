// Which view a window shows. The shell's init script names it in view windows; a page opened
// by hand can name it in its address; anything else is the main view.

export type ViewKind = 'main' | 'overlay' | 'bar' | 'mini';

export function chooseViewName(globalView: unknown, search: string): string {
  if (typeof globalView === 'string' && globalView !== '') return globalView;
  const fromQuery = new URLSearchParams(search).get('view');
  if (fromQuery) return fromQuery;
  return 'main';
}

export function viewKind(name: string): ViewKind {
  return name === 'overlay' || name === 'bar' || name === 'mini' ? name : 'main';
}

/**
 * The class the body gets for a view, or null. Only names that are one class token qualify:
 * a query parameter with blanks would make classList throw and leave the page empty.
 */
export function bodyClassFor(name: string): string | null {
  if (name === 'main' || !/^[^\s]+$/.test(name)) return null;
  return name;
}
