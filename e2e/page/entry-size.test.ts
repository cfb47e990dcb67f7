// The entry page's size budget: what it loads before its first render, Brotli-compressed as the
// shell embeds it, stays within 40 kB. Everything else (the dialogs, search, export, formulas,
// diagrams, the creation section) loads on demand. Measured by the chat benchmark's own code.
import { expect, it } from 'vitest';
import { entryPageSize } from '../../bench/chat/entrySize.mjs';
import { distDir } from '../harness.mjs';

const BUDGET_BYTES = 40 * 1024;

it('loads at most 40 kB (Brotli) before its first render', () => {
  const { rows, total } = entryPageSize(distDir);
  // The page, its script and its style sheet are counted, not a build that found no references.
  expect(rows.map(([name]) => name.replace(/.*\./, ''))).toEqual(expect.arrayContaining(['html', 'js', 'css']));
  const figures = rows.map(([name, size]) => `${name} ${(size / 1024).toFixed(1)} kB`).join(', ');
  expect(total, figures).toBeLessThanOrEqual(BUDGET_BYTES);
});
