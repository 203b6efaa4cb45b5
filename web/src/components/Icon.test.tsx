import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { Icon } from './Icon';

describe('Icon', () => {
  it('draws a known name as one path, and an unknown one as an empty graphic of the size asked', () => {
    expect(renderToStaticMarkup(<Icon name="check" />)).toContain('width="18" height="18" viewBox="0 0 24 24"');
    const empty = renderToStaticMarkup(<Icon name="constructor" size={30} />);
    expect(empty).toContain('width="30" height="30"');
    expect(empty).toContain('<path d=""');
  });
});
