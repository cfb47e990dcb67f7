// Formulas in Markdown: `$…$` and `\(…\)` inline, `$$…$$` and `\[…\]` as display formulas, and a
// block of its own between lines of "$$". Parsed here into `inlineMath` and `math` nodes that
// render as a `formula` element; the typesetting itself loads on demand (Formula.tsx).
import type { Code, Construct, Effects, Extension, State, TokenizeContext } from 'micromark-util-types';
import type { CompileContext, Extension as FromMarkdownExtension, Token } from 'mdast-util-from-markdown';
import type { Nodes, Root } from 'mdast';
import type { Position } from 'unist';
import type { Processor } from 'unified';
import { math } from 'micromark-extension-math';
import { mathFromMarkdown } from 'mdast-util-math';

declare module 'micromark-util-types' {
  interface TokenTypeMap {
    formula: 'formula';
    formulaMarker: 'formulaMarker';
    formulaData: 'formulaData';
    formulaFenceCheck: 'formulaFenceCheck';
  }
}

const dollar = 36;
const backslash = 92;
const leftParen = 40;
const rightParen = 41;
const leftBracket = 91;
const rightBracket = 93;
const eof = null;

const isLineEnding = (code: Code) => code !== null && code < -2;
const isWhitespace = (code: Code) => code === null || code < 0 || code === 32;
const isDigit = (code: Code) => code !== null && code >= 48 && code <= 57;

/**
 * `$…$` is a formula only where it cannot be an amount of money, as Pandoc reads it: the opening
 * dollar is followed by a non-space, the next unescaped dollar closes it, and that one must follow
 * a non-space and not stand before a digit. "$120 and $30" and "价格$120，优惠$30" stay text.
 * `$$…$$` closes at the next "$$".
 */
function tokenizeDollars(this: TokenizeContext, effects: Effects, ok: State, nok: State): State {
  let size = 0;
  let afterSpace = false;
  const closer: Construct = { tokenize: tokenizeCloser, partial: true };
  return start;

  function start(code: Code): State | undefined {
    effects.enter('formula');
    effects.enter('formulaMarker');
    return opening(code);
  }

  function opening(code: Code): State | undefined {
    if (code === dollar) {
      if (size === 2) return nok(code);
      size++;
      effects.consume(code);
      return opening;
    }
    effects.exit('formulaMarker');
    if (size === 1 && isWhitespace(code)) return nok(code);
    return content(code);
  }

  function content(code: Code): State | undefined {
    if (code === eof) return nok(code);
    if (isLineEnding(code)) {
      effects.enter('lineEnding');
      effects.consume(code);
      effects.exit('lineEnding');
      afterSpace = true;
      return content;
    }
    if (code === dollar) {
      if (size === 1 && afterSpace) return nok(code);
      return effects.attempt(closer, ok, size === 1 ? nok : lone)(code);
    }
    effects.enter('formulaData');
    return data(code);
  }

  /** A single "$" inside `$$…$$`. */
  function lone(code: Code): State | undefined {
    effects.enter('formulaData');
    effects.consume(code);
    afterSpace = false;
    return data;
  }

  function data(code: Code): State | undefined {
    if (code === eof || isLineEnding(code) || code === dollar) {
      effects.exit('formulaData');
      return content(code);
    }
    effects.consume(code);
    afterSpace = isWhitespace(code);
    if (code === backslash) return escaped;
    return data;
  }

  function escaped(code: Code): State | undefined {
    if (code === eof || isLineEnding(code)) return data(code);
    effects.consume(code);
    afterSpace = false;
    return data;
  }

  function tokenizeCloser(this: TokenizeContext, effects: Effects, ok: State, nok: State): State {
    let seen = 0;
    return start;
    function start(code: Code): State | undefined {
      effects.enter('formulaMarker');
      return sequence(code);
    }
    function sequence(code: Code): State | undefined {
      if (code === dollar && seen < size) {
        seen++;
        effects.consume(code);
        return sequence;
      }
      if (seen < size) return nok(code);
      effects.exit('formulaMarker');
      if (size === 1 && isDigit(code)) return nok(code);
      effects.exit('formula');
      return ok(code);
    }
  }
}

/** `\(…\)` and `\[…\]`: closed by the next `\)` or `\]`; a backslash inside takes the character after it along. */
function tokenizeBackslashed(this: TokenizeContext, effects: Effects, ok: State, nok: State): State {
  let close = 0;
  const closer: Construct = { tokenize: tokenizeCloser, partial: true };
  return start;

  function start(code: Code): State | undefined {
    effects.enter('formula');
    effects.enter('formulaMarker');
    effects.consume(code);
    return opening;
  }

  function opening(code: Code): State | undefined {
    if (code !== leftParen && code !== leftBracket) return nok(code);
    close = code === leftParen ? rightParen : rightBracket;
    effects.consume(code);
    effects.exit('formulaMarker');
    return content;
  }

  function content(code: Code): State | undefined {
    if (code === eof) return nok(code);
    if (isLineEnding(code)) {
      effects.enter('lineEnding');
      effects.consume(code);
      effects.exit('lineEnding');
      return content;
    }
    if (code === backslash) return effects.attempt(closer, ok, escapePair)(code);
    effects.enter('formulaData');
    return data(code);
  }

  function escapePair(code: Code): State | undefined {
    effects.enter('formulaData');
    effects.consume(code);
    return escaped;
  }

  function escaped(code: Code): State | undefined {
    if (code === eof || isLineEnding(code)) return data(code);
    effects.consume(code);
    return data;
  }

  function data(code: Code): State | undefined {
    if (code === eof || isLineEnding(code) || code === backslash) {
      effects.exit('formulaData');
      return content(code);
    }
    effects.consume(code);
    return data;
  }

  function tokenizeCloser(this: TokenizeContext, effects: Effects, ok: State, nok: State): State {
    return start;
    function start(code: Code): State | undefined {
      effects.enter('formulaMarker');
      effects.consume(code);
      return end;
    }
    function end(code: Code): State | undefined {
      if (code !== close) return nok(code);
      effects.consume(code);
      effects.exit('formulaMarker');
      effects.exit('formula');
      return ok(code);
    }
  }
}

/** A dollar right after another one (not an escaped one) starts no formula. */
function afterNoDollar(this: TokenizeContext, code: Code): boolean {
  return code !== dollar || this.events[this.events.length - 1][1].type === 'characterEscape';
}

const dollarFormula: Construct = { name: 'formulaDollar', tokenize: tokenizeDollars, previous: afterNoDollar };
// Before the character escape, which would otherwise take "\(" as a plain "(".
const backslashFormula: Construct = { name: 'formulaBackslash', tokenize: tokenizeBackslashed, add: 'before' };

/** Accepts a line of only "$$" (and spaces): the block formula's opening fence, never a paragraph's line. */
function tokenizeBareFence(this: TokenizeContext, effects: Effects, ok: State, nok: State): State {
  let size = 0;
  return start;
  function start(code: Code): State | undefined {
    effects.enter('formulaFenceCheck');
    return sequence(code);
  }
  function sequence(code: Code): State | undefined {
    if (code === dollar) {
      size++;
      effects.consume(code);
      return sequence;
    }
    return size >= 2 ? rest(code) : nok(code);
  }
  function rest(code: Code): State | undefined {
    if (code === 32 || code === 9 || code === -2 || code === -1) {
      effects.consume(code);
      return rest;
    }
    if (code !== eof && !isLineEnding(code)) return nok(code);
    effects.exit('formulaFenceCheck');
    return ok(code);
  }
}

const mathFlow = (math().flow as Record<number, Construct>)[dollar];
const bareFence: Construct = { tokenize: tokenizeBareFence, partial: true };

/**
 * A block formula between lines of only "$$". It does not interrupt a paragraph and takes no
 * text after its opening "$$": lines such as "$$x^2" or a "$$" under a paragraph's line belong
 * to the paragraph, where `$$…$$` is a display formula too.
 */
const blockFormula: Construct = {
  ...mathFlow,
  name: 'formulaBlock',
  tokenize(this: TokenizeContext, effects: Effects, ok: State, nok: State): State {
    if (this.interrupt) return nok;
    return effects.check(bareFence, mathFlow.tokenize.call(this, effects, ok, nok), nok);
  },
};

export const formulaSyntax: Extension = {
  flow: { [dollar]: blockFormula },
  text: { [dollar]: dollarFormula, [backslash]: backslashFormula },
};

type FormulaNode = Extract<Nodes, { type: 'inlineMath' | 'math' }>;

/** The node's hast element: `formula`, with its TeX, whether it is a display formula and its source. */
function asFormula(node: FormulaNode, tex: string, display: boolean, source: string, closed: boolean) {
  node.data = {
    hName: 'formula',
    hProperties: { display, closed, source },
    hChildren: [{ type: 'text', value: tex }],
  } as unknown as FormulaNode['data'];
}

function exitFormula(this: CompileContext, token: Token) {
  this.resume();
  const node = this.stack[this.stack.length - 1] as FormulaNode;
  this.exit(token);
  const source = this.sliceSerialize(token);
  const delimiter = source[0] === '$' && source[1] !== '$' ? 1 : 2;
  node.value = source.slice(delimiter, source.length - delimiter);
  asFormula(node, node.value, source.startsWith('$$') || source.startsWith('\\['), source, true);
}

function enterFormula(this: CompileContext, token: Token) {
  this.enter({ type: 'inlineMath', value: '' }, token);
  this.buffer();
}

/**
 * Whether a fenced block (a block formula, a code block) ends with its closing fence: its lines
 * are the opening fence, the value's lines and the closing fence, and the last of them is not
 * empty. An unclosed block runs to the end of the text or of its container instead.
 */
export function hasClosingFence(node: { position?: Position }, value: string): boolean {
  const { start, end } = node.position!;
  const valueLines = value === '' ? 0 : value.split('\n').length;
  return end.column > 1 && end.line - start.line + 1 === valueLines + 2;
}

function markBlockFormulas(tree: Root) {
  const visit = (node: Nodes) => {
    if (node.type === 'math') {
      const closed = hasClosingFence(node, node.value);
      asFormula(node, node.value, true, `$$\n${node.value}${closed ? '\n$$' : ''}`, closed);
      return;
    }
    if ('children' in node) node.children.forEach(visit);
  };
  visit(tree);
}

const blockFromMarkdown = mathFromMarkdown();

export const formulaFromMarkdown: FromMarkdownExtension = {
  enter: { mathFlow: blockFromMarkdown.enter!.mathFlow, formula: enterFormula },
  exit: {
    mathFlow: blockFromMarkdown.exit!.mathFlow,
    mathFlowFence: blockFromMarkdown.exit!.mathFlowFence,
    mathFlowValue: blockFromMarkdown.exit!.mathFlowValue,
    formula: exitFormula,
  },
  transforms: [markBlockFormulas],
};

/** The remark plugin: formulas parsed into nodes that render as `formula` elements. */
export function remarkFormulas(this: Processor) {
  const data = this.data() as { micromarkExtensions?: Extension[]; fromMarkdownExtensions?: FromMarkdownExtension[] };
  (data.micromarkExtensions ??= []).push(formulaSyntax);
  (data.fromMarkdownExtensions ??= []).push(formulaFromMarkdown);
}
