import { describe, expect, it } from 'vitest';
import { plainTextOf } from './plainText';

describe('plainTextOf: what the reader sees', () => {
  it.each([
    [
      'emphasis, links and inline code',
      '**Bold** and *em*, [a link](https://x.org), `code`',
      'Bold and em, a link, code',
    ],
    ['headings and paragraphs', '# Title\n\nFirst\nline\n\nSecond', 'Title\n\nFirst\nline\n\nSecond'],
    ['a fenced code block as its code', 'Run:\n\n```sh\necho "$HOME"\n```', 'Run:\n\necho "$HOME"'],
    ['lists: bullets without marks, numbers kept', '- a\n- b\n\n3. c\n4. d', 'a\nb\n\n3. c\n4. d'],
    ['a quote without its marks', '> quoted\n> text', 'quoted\ntext'],
    ['a table, cells apart by tabs', '| a | b |\n|---|---|\n| 1 | 2 |', 'a\tb\n1\t2'],
    ['formulas as their source', 'Euler $e^{i\\pi}=-1$ and\n\n$$\nx^2\n$$', 'Euler $e^{i\\pi}=-1$ and\n\n$$\nx^2\n$$'],
    ['prices and escapes as shown', 'pay \\$5 or $6, not \\*this\\*', 'pay $5 or $6, not *this*'],
    ['strikethrough and task items', '~~old~~ new\n\n- [x] done', 'old new\n\ndone'],
    ['a rule and raw HTML are not text', 'a\n\n---\n\n<div>x</div>\n\nb', 'a\n\nb'],
  ])('%s', (_name, markdown, expected) => {
    expect(plainTextOf(markdown)).toBe(expected);
  });
});
