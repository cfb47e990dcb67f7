// The KaTeX chunk: loaded the first time a reply holds a formula. Its style sheet brings the
// fonts (from the page build), copy-tex puts a formula's TeX on the clipboard when a selection
// holds it, mhchem adds chemical equations (\ce).
import katex from 'katex';
import 'katex/contrib/copy-tex';
import 'katex/contrib/mhchem';
import 'katex/dist/katex.min.css';

export type Typeset = { html: string } | { error: string };

// A reply's formulas are typeset again whenever the block holding them is drawn anew, as while
// it streams; the last results are kept.
const cache = new Map<string, Typeset>();
const CACHE_SIZE = 500;

/** `tex` as KaTeX's HTML and MathML, or the parser's message when it does not parse. */
export function typeset(tex: string, display: boolean): Typeset {
  const key = `${display ? 'D' : 'I'}${tex}`;
  const known = cache.get(key);
  if (known) return known;
  let result: Typeset;
  try {
    result = { html: katex.renderToString(tex, { displayMode: display, throwOnError: true, strict: 'ignore' }) };
  } catch (error) {
    result = { error: error instanceof Error ? error.message : String(error) };
  }
  if (cache.size >= CACHE_SIZE) cache.delete(cache.keys().next().value!);
  cache.set(key, result);
  return result;
}
