import { cleanup, render } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { MarkdownBody } from './markdownRenderer';
import { loadTypesetter } from './Formula';

beforeAll(async () => {
  await loadTypesetter();
});
afterEach(cleanup);

/**
 * What a reader sees: each typeset formula as ⟨TeX⟩ (inline) or ⟪TeX⟫ (display), read back from
 * KaTeX's own annotation; a formula that failed as ✗source; the rest as text.
 */
function seen(container: Element): string {
  const copy = container.cloneNode(true) as Element;
  for (const formula of copy.querySelectorAll('.formula')) {
    const display = formula.classList.contains('formula-display');
    const tex = formula.querySelector('annotation[encoding="application/x-tex"]')?.textContent;
    let shown: string;
    if (formula.classList.contains('formula-error')) shown = `✗${formula.textContent}`;
    else if (tex === undefined) shown = `…${formula.textContent}`;
    else shown = display ? `⟪${tex}⟫` : `⟨${tex}⟩`;
    formula.replaceWith(shown);
  }
  return copy.textContent!.replace(/\n+/g, ' ').trim();
}

const cases: [string, string, string][] = [
  // Money stays money.
  ['two prices', 'It costs $120 and $30 more.', 'It costs $120 and $30 more.'],
  ['prices in Chinese text', '价格$120，优惠后$30。', '价格$120，优惠后$30。'],
  ['a price range', 'from $20-$30 a month', 'from $20-$30 a month'],
  ['a price, then a formula', '$5 and $x$', '$5 and ⟨x⟩'],
  ['a list of prices', '$5, $10, and $15', '$5, $10, and $15'],
  ['escaped dollars', 'pay \\$5 or \\$6', 'pay $5 or $6'],
  ['a space after the opening dollar', 'a $ b$ c', 'a $ b$ c'],
  ['a space before the closing dollar', 'a $b $ c', 'a $b $ c'],
  ['a closing dollar before a digit', 'a $b$5 c', 'a $b$5 c'],
  // Formulas.
  ['an inline formula', 'Euler: $e^{i\\pi}+1=0$.', 'Euler: ⟨e^{i\\pi}+1=0⟩.'],
  ['an inline formula in Chinese text', '速度$v=\\frac{s}{t}$，单位', '速度⟨v=\\frac{s}{t}⟩，单位'],
  ['parenthesised inline', 'where \\(a^2+b^2=c^2\\) holds', 'where ⟨a^2+b^2=c^2⟩ holds'],
  ['bracketed display', 'so \\[\\sum_{k=1}^n k\\] ends', 'so ⟪\\sum_{k=1}^n k⟫ ends'],
  ['double dollars inline', 'then $$x^2$$ too', 'then ⟪x^2⟫ too'],
  ['a block between "$$" lines', 'intro\n\n$$\n\\int_0^1 x\\,dx\n$$\n\nafter', 'intro ⟪\\int_0^1 x\\,dx⟫ after'],
  ['"$$" lines under a paragraph line', 'so\n$$\nE=mc^2\n$$', 'so ⟪ E=mc^2 ⟫'],
  ['a block in a quote', '> $$\n> a+b\n> $$', '⟪a+b⟫'],
  ['an escaped dollar inside', '$\\$5 + x$', '⟨\\$5 + x⟩'],
  ['a formula over two lines', 'a $x +\ny$ b', 'a ⟨x + y⟩ b'],
  ['a chemical equation', '$\\ce{2H2 + O2 -> 2H2O}$', '⟨\\ce{2H2 + O2 -> 2H2O}⟩'],
  // Code keeps its dollars; escapes stay escapes.
  ['a code span', 'run `echo $HOME $x$` now', 'run echo $HOME $x$ now'],
  ['a fenced block', '```sh\nprice=$1 $x$\n```', 'shCopyprice=$1 $x$'],
  ['an escaped parenthesis', 'f\\\\(x\\\\) stays', 'f\\(x\\) stays'],
  ['a plain parenthesis', 'f(x) and [y]', 'f(x) and [y]'],
  // Unfinished and broken formulas show their source.
  ['an unclosed dollar', 'a $x + y', 'a $x + y'],
  ['an unclosed block', '$$\nx+1', '…$$ x+1'],
  ['a formula that does not parse', 'bad $\\frac{1}{$ here', 'bad ✗$\\frac{1}{$ here'],
];

describe('formulas in Markdown', () => {
  it.each(cases)('%s', (_name, markdown, expected) => {
    const { container } = render(<MarkdownBody text={markdown} whole />);
    expect(seen(container)).toBe(expected);
  });

  it('a formula that does not parse has the parser’s message as its tooltip, in the error colour', () => {
    const { container } = render(<MarkdownBody text={'$\\frac{1}{$'} whole />);
    const failed = container.querySelector('.formula-error')!;
    expect(failed.getAttribute('title')).toMatch(/^KaTeX parse error: /);
    expect(failed.textContent).toBe('$\\frac{1}{$');
  });

  it('a block formula streams as its source until its closing "$$"', () => {
    const text = 'intro\n\n$$\na+b\n$$\n\nafter';
    const { container, rerender } = render(<MarkdownBody text="" />);
    const shown: string[] = [];
    for (let end = 1; end <= text.length; end++) {
      rerender(<MarkdownBody text={text.slice(0, end)} />);
      shown.push(seen(container));
    }
    expect(shown).toContain('intro …$$ a+b');
    expect(shown.filter((s) => s.includes('⟪')).every((s) => s.startsWith('intro ⟪a+b⟫'))).toBe(true);
    expect(shown[shown.length - 1]).toBe('intro ⟪a+b⟫ after');
  });
});
