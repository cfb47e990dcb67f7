import { cleanup, render } from '@testing-library/preact';
import { Fragment } from 'preact';
import { jsx, jsxs } from 'preact/jsx-runtime';
import { toJsxRuntime } from 'hast-util-to-jsx-runtime';
import type { Root } from 'hast';
import { afterEach, describe, expect, it } from 'vitest';
import { hastToPreact, MarkdownBody } from './markdownRenderer';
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

describe('a long code block draws its code as one highlighting of the whole code draws it', () => {
  // Long enough for several runs of lines; tokens that span lines cross the cuts between runs.
  const lines = (count: number, line: (index: number) => string) =>
    Array.from({ length: count }, (_, index) => line(index)).join('\n');
  it.each([
    [
      'ts',
      'comments across many lines',
      `/* start\n${lines(40, (i) => ` * line ${i} of a long comment`)}\n */\nend();`,
    ],
    ['ts', 'a template string across many lines', `const t = \`\n${lines(40, (i) => `  text ${i} \${v${i}}`)}\n\`;`],
    ['python', 'a docstring across many lines', `def f():\n    """\n${lines(40, (i) => `    doc line ${i}`)}\n    """`],
    ['ts', 'short lines with plain text at the cuts', lines(200, (i) => (i % 3 ? `x${i}` : ''))],
    ['ts', 'one very long line', `let a = [${lines(1, () => '1, '.repeat(400))}];\nlet b = 2;`],
    ['ts', 'lines ending in spaces and blank lines', lines(60, (i) => (i % 2 ? '   ' : `call(${i}); // note ${i}  `))],
  ])('%s: %s', async (language, _name, code) => {
    expect(await loadGrammar(language)).toBe(true);
    const expected = render(<code>{hastToPreact(highlightCode(code, language)!)}</code>).container.innerHTML;
    cleanup();
    const { container } = render(<MarkdownBody text={`\`\`\`${language}\n${code}\n\`\`\``} whole />);
    // The runs hold the tokens one after another, and nothing else.
    const box = container.querySelector('.code-box > code')!;
    expect(box.children.length).toBeGreaterThan(1);
    expect(box.childNodes.length).toBe(box.querySelectorAll(':scope > span.code-run').length);
    expect(`<code>${[...box.children].map((run) => run.innerHTML).join('')}</code>`).toBe(expected);
  });
});
