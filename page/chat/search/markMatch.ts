// The marking of a search query inside the message it opened: a CSS highlight over the message's
// text, so the rendered Markdown is not touched, laid again whenever the message draws anew (the
// renderer or highlighting arriving late). Fetched the first time a result is opened.
import { matchPattern } from './match';

const HIGHLIGHT = 'search-match';
let watching: MutationObserver | null = null;

interface HighlightRegistry {
  set(name: string, highlight: unknown): void;
  delete(name: string): void;
}
const highlights = () => (globalThis.CSS as unknown as { highlights?: HighlightRegistry } | undefined)?.highlights;

/** The ranges of `element`'s text where the query shows. */
export function matchRanges(element: Element, query: string): Range[] {
  const ranges: Range[] = [];
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent ?? '';
    const pattern = matchPattern(query, text);
    if (!pattern) continue;
    for (const match of text.matchAll(pattern)) {
      const range = document.createRange();
      range.setStart(node, match.index);
      range.setEnd(node, match.index + match[0].length);
      ranges.push(range);
    }
  }
  return ranges;
}

/** How long after opening the first match is kept in the middle of the view while the message draws. */
const SETTLE_MS = 2000;

/** Brings the first match of the query in `element` (else the element) to the middle of `box`. */
function centre(element: HTMLElement, first: Range | undefined, box: HTMLElement) {
  const target = (first ?? element).getBoundingClientRect();
  const view = box.getBoundingClientRect();
  box.scrollTop += target.top + target.height / 2 - (view.top + view.height / 2);
}

/**
 * Marks the query in `element` (and nowhere else) and brings the first match into the middle of
 * `box`, also after the element draws anew (the renderer or highlighting arriving late, which
 * changes its height): the marks always, the place for the first moments, until the user scrolls.
 */
export function markMatch(element: HTMLElement, query: string, box: HTMLElement): void {
  watching?.disconnect();
  document.querySelectorAll('[data-search-hit]').forEach((node) => node.removeAttribute('data-search-hit'));
  element.setAttribute('data-search-hit', '');
  const registry = highlights();
  const Highlight = (globalThis as { Highlight?: new (...ranges: Range[]) => unknown }).Highlight;
  const until = performance.now() + SETTLE_MS;
  let moved = false;
  const stop = () => (moved = true);
  for (const name of ['wheel', 'touchstart', 'keydown', 'mousedown']) box.addEventListener(name, stop, { once: true });
  const lay = () => {
    const ranges = matchRanges(element, query);
    if (registry && Highlight) registry.set(HIGHLIGHT, new Highlight(...ranges));
    if (!moved && performance.now() < until) centre(element, ranges[0], box);
  };
  lay();
  watching = new MutationObserver(lay);
  watching.observe(element, { childList: true, subtree: true, characterData: true });
}
