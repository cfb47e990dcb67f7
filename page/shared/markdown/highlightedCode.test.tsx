import { cleanup, render } from '@testing-library/preact';
import { Fragment } from 'preact';
import { jsx, jsxs } from 'preact/jsx-runtime';
import { toJsxRuntime } from 'hast-util-to-jsx-runtime';
import type { Root } from 'hast';
import { afterEach, describe, expect, it } from 'vitest';
import { hastToPreact } from './markdownRenderer';
import { highlightCode, loadGrammar } from './highlight';

afterEach(cleanup);

/** What the general hast converter draws for a highlighted tree. */
function generalHtml(tree: Root): string {
  const children = toJsxRuntime(tree, { Fragment, jsx, jsxs } as unknown as Parameters<typeof toJsxRuntime>[1]);
  const { container, unmount } = render(<code>{children as preact.ComponentChildren}</code>);
  const html = container.innerHTML;
  unmount();
  return html;
}

describe('highlighted code draws as the general hast converter draws it', () => {
  it.each([
    ['ts', 'const a = `x ${b + 1}`; /* c\n d */ // e\nclass K<T> extends Q { m(): void {} }'],
    ['python', 'def f(x):\n    """doc"""\n    return x ** 2  # sq\n@dec\nclass C: pass'],
    ['markup', '<div class="x" data-a=\'1\'><!-- c --><b>t</b>&amp;</div>'],
    ['css', '.a > b::before { content: "x"; color: #fff !important; }\n@media (min-width: 1px) { a { b: c } }'],
    ['bash', 'for f in *.txt; do echo "$f ${x:-y}" | grep -v \'z\'; done # end'],
    ['json', '{"a": [1, 2.5e3, true, null], "b": {"c": "d"}}'],
    ['diff', '--- a\n+++ b\n@@ -1 +1 @@\n-old\n+new\n same'],
    ['sql', "SELECT a, COUNT(*) FROM t WHERE b = 'x' -- c\nGROUP BY a;"],
    ['rust', 'fn main() { let v: Vec<u8> = vec![1]; println!("{}", v[0]); } // r'],
    ['ts', ''],
  ])('%s: %j', async (language, code) => {
    expect(await loadGrammar(language)).toBe(true);
    const general = generalHtml(highlightCode(code, language)!);
    const { container } = render(<code>{hastToPreact(highlightCode(code, language)!)}</code>);
    expect(container.innerHTML).toBe(general);
    expect(general).toContain(code === '' ? '<code>' : 'class="token');
  });

  it('an element with other properties too', () => {
    const tree: Root = {
      type: 'root',
      children: [
        { type: 'text', value: 'a ' },
        {
          type: 'element',
          tagName: 'span',
          properties: { className: ['token', 'x'], dataLine: 3, ariaLabel: 'token x' },
          children: [{ type: 'element', tagName: 'b', properties: {}, children: [{ type: 'text', value: 'b' }] }],
        },
      ],
    };
    const { container } = render(<code>{hastToPreact(tree)}</code>);
    expect(container.innerHTML).toBe(generalHtml(tree));
    expect(container.innerHTML).toContain('data-line="3"');
  });
});
