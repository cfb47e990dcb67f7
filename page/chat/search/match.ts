// Where a search query shows in a text, for the snippets and the marks in a shown message.
import { queryTerms } from './tokens';

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Where the query shows in `text`: the whole query when it occurs as typed (any case), else its terms. */
export function matchPattern(query: string, text: string): RegExp | null {
  const trimmed = query.trim();
  if (trimmed === '') return null;
  if (text.toLowerCase().includes(trimmed.toLowerCase())) return new RegExp(escapeRegExp(trimmed), 'giu');
  const terms = queryTerms(trimmed).sort((a, b) => b.length - a.length);
  return terms.length ? new RegExp(terms.map(escapeRegExp).join('|'), 'giu') : null;
}
