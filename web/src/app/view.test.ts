import { describe, expect, it } from 'vitest';
import { bodyClassFor, chooseViewName, viewKind } from './view';

describe('view choice', () => {
  it.each([
    ['window variable wins over the query', 'bar', '?view=overlay', 'bar'],
    ['query parameter when the variable is absent', undefined, '?view=overlay', 'overlay'],
    ['main when both are absent', undefined, '', 'main'],
    ['an empty variable counts as absent', '', '?view=mini', 'mini'],
    ['an empty query parameter gives main', undefined, '?view=', 'main'],
    ['an unknown name is kept', undefined, '?view=sidebar', 'sidebar'],
  ])('%s', (_what, globalView, search, expected) => {
    expect(chooseViewName(globalView, search)).toBe(expected);
  });

  it.each([
    ['overlay', 'overlay', 'overlay'],
    ['bar', 'bar', 'bar'],
    ['mini', 'mini', 'mini'],
    ['main', 'main', null],
    ['sidebar', 'main', 'sidebar'],
    ['two words', 'main', null],
  ])('%s shows the %s view with body class %s', (name, kind, cls) => {
    expect(viewKind(name)).toBe(kind);
    expect(bodyClassFor(name)).toBe(cls);
  });
});
