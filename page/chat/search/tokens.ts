// How message texts and queries are cut into search terms. Chinese (and Japanese and Korean)
// text has no spaces between words, and a word splitter would drop what it does not know: every
// character is a term of its own and so is every pair of neighbours, so a query of one character
// finds it and one of two or more finds the text by its pairs. Other text is cut into words and
// numbers; a code identifier is a term whole and by its parts (`parseConfig` → parseconfig,
// parse, config; `max_retry_count` → whole, max, retry, count).

const CJK = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u;
// Runs of CJK characters, or of other letters, digits, underscores and dollar signs: a word that
// touches Chinese text ("关于layout的问题") is a word of its own.
const PIECES =
  /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]+|(?:(?![\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}])[\p{L}\p{N}_$])+/gu;

export const isCjk = (text: string) => CJK.test(text);

/** The parts of an identifier, split at underscores and at case changes (HTTPServer → http, server). */
function identifierParts(word: string): string[] {
  return word
    .split(/[_$]+/)
    .flatMap((part) =>
      part.split(/(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])|(?<=\p{L})(?=\p{N})|(?<=\p{N})(?=\p{L})/u),
    )
    .filter((part) => part !== '');
}

/** The terms of a text as it is indexed. */
export function indexTerms(text: string): string[] {
  const terms: string[] = [];
  for (const [piece] of text.matchAll(PIECES)) {
    if (isCjk(piece)) {
      const characters = Array.from(piece);
      for (let i = 0; i < characters.length; i++) {
        terms.push(characters[i]!);
        if (i + 1 < characters.length) terms.push(characters[i]! + characters[i + 1]!);
      }
      continue;
    }
    terms.push(piece);
    const parts = identifierParts(piece);
    if (parts.length > 1) terms.push(...parts);
  }
  return terms;
}

/**
 * The terms a query asks for, all of which a message must hold: a lone CJK character as itself,
 * longer CJK runs by their pairs, other words whole.
 */
export function queryTerms(query: string): string[] {
  const terms: string[] = [];
  for (const [piece] of query.matchAll(PIECES)) {
    if (!isCjk(piece)) {
      terms.push(piece);
      continue;
    }
    const characters = Array.from(piece);
    if (characters.length === 1) terms.push(piece);
    for (let i = 0; i + 1 < characters.length; i++) terms.push(characters[i]! + characters[i + 1]!);
  }
  return terms;
}
