import { unified } from 'unified';
import remarkParse from 'remark-parse';
import remarkGfm from 'remark-gfm';
import type { RootContent } from 'mdast';
import { remarkFormulas } from './formulaSyntax';

export const blockParser = unified().use(remarkParse).use(remarkGfm).use(remarkFormulas);

/**
 * How the open last block of a growing text may take more lines without a parse: a paragraph
 * takes lines that cannot interrupt it, a block quote lines that begin with ">", an unclosed
 * fenced code block every line but its closing fence.
 */
export type OpenBlock =
  { readonly kind: 'paragraph' } | { readonly kind: 'quote' } | { readonly kind: 'fence'; readonly fence: string };

/**
 * A reply text cut into its top-level Markdown blocks, each parsed in its real context. Every
 * block but the last is closed: no later text changes how it parses, so its node (and its
 * rendering) is kept while the reply grows.
 */
export interface BlockSplit {
  readonly text: string;
  readonly nodes: readonly RootContent[];
  /** Offset in `text` of the line where each block begins. */
  readonly starts: readonly number[];
  /** Offset in `text` where each block ends. */
  readonly ends: readonly number[];
  /** The open last block, when it can grow by lines without a parse. */
  readonly open: OpenBlock | null;
  /** False when the last block grew by such lines: its node is from an earlier text. */
  readonly fresh: boolean;
}

// Definitions and footnotes reach across blocks: a definition further down changes a link
// above it, and footnote numbers depend on the whole text. Such texts render whole.
const referenceDefinition = /^[ \t>*+\-\d.)]*\[[^\]\n]+\]:/m;
const footnoteMark = /\[\^/;

export function needsWholeRender(text: string): boolean {
  return footnoteMark.test(text) || referenceDefinition.test(text);
}

export function lineStart(text: string, offset: number): number {
  return text.lastIndexOf('\n', offset - 1) + 1;
}

// Lines that end a paragraph or change what it is: headings, fences, quotes, HTML, breaks and
// setext underlines, list items, table delimiter rows. Kept on the safe side: a false alarm
// only costs a parse.
const interruptsParagraph =
  /^ {0,3}(?:#{1,6}(?:[ \t]|$)|`{3}|~{3}|>|<[A-Za-z/!?]|(?:[-*+]|1[.)])[ \t]+\S|(?:=+|-+)[ \t]*$|(?:\*[ \t]*){3,}$|(?:_[ \t]*){3,}$)|^[ \t]*[|:-][ \t|:-]*$/;
// The first line of a paragraph must stay one: no list marker, indented code or HTML.
const changesParagraphStart = /^(?: {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)| {0,3}<| {4}|\t| {0,3}\|)/;
const quoteLine = /^ {0,3}>/;
const openingFence = /^ {0,3}(`{3,}|~{3,})/;

function isBlank(line: string): boolean {
  return /^[ \t]*$/.test(line);
}

function isClosingFence(line: string, fence: string): boolean {
  const match = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(line);
  return match !== null && match[1][0] === fence[0] && match[1].length >= fence.length;
}

/** Whether every line of `text` from `from` continues `open`; `atStart`: `from` is the block's first line. */
function continuesOpenBlock(open: OpenBlock, text: string, from: number, atStart: boolean): boolean {
  // Carriage returns end lines too; the line tests below know only "\n".
  if (text.includes('\r', from)) return false;
  let start = from;
  for (let first = true; start <= text.length; first = false) {
    const newline = text.indexOf('\n', start);
    const complete = newline >= 0;
    const line = text.slice(start, complete ? newline : text.length);
    const blockStart = atStart && first;
    switch (open.kind) {
      case 'paragraph':
        if (complete ? isBlank(line) : false) return false;
        if (interruptsParagraph.test(line)) return false;
        if (blockStart && changesParagraphStart.test(line)) return false;
        break;
      case 'quote':
        if (!quoteLine.test(line) && (complete || !isBlank(line))) return false;
        break;
      case 'fence':
        if (blockStart || isClosingFence(line, open.fence)) return false;
        break;
    }
    if (!complete) break;
    start = newline + 1;
  }
  return true;
}

/** What the last block of a fresh parse is, as far as growing it without a parse goes. */
function openBlockOf(node: RootContent, text: string, start: number, end: number): OpenBlock | null {
  // A paragraph or quote followed by a blank line is closed already.
  const firstBreak = text.indexOf('\n', end);
  const closedByBlank = firstBreak >= 0 && text.indexOf('\n', firstBreak + 1) >= 0;
  if (node.type === 'paragraph') return closedByBlank ? null : { kind: 'paragraph' };
  if (node.type === 'blockquote') return closedByBlank ? null : { kind: 'quote' };
  if (node.type !== 'code') return null;
  const source = text.slice(start);
  const opening = openingFence.exec(source);
  if (!opening) return null;
  const fence = opening[1];
  let at = source.indexOf('\n');
  while (at >= 0) {
    const next = source.indexOf('\n', at + 1);
    if (isClosingFence(source.slice(at + 1, next < 0 ? source.length : next), fence)) return null;
    at = next;
  }
  return { kind: 'fence', fence };
}

function parseFrom(text: string, from: number) {
  const tail = text.slice(from);
  const children = blockParser.parse(tail).children;
  return {
    nodes: children,
    starts: children.map((node) => from + lineStart(tail, node.position!.start.offset!)),
    ends: children.map((node) => from + node.position!.end.offset!),
  };
}

function withOpen(text: string, parsed: ReturnType<typeof parseFrom>): BlockSplit {
  const last = parsed.nodes.length - 1;
  const open = last >= 0 ? openBlockOf(parsed.nodes[last], text, parsed.starts[last], parsed.ends[last]) : null;
  return { text, ...parsed, open, fresh: true };
}

/**
 * Cuts `text` into top-level blocks. When `text` continues `previous`, only the last closed
 * block (as context) and the open block are parsed again; the context block must come out as
 * it did before, otherwise the whole text is parsed. When the new lines only continue the open
 * block (see `OpenBlock`), nothing is parsed and the split comes back with `fresh` false.
 * Returns null when the text must be rendered whole.
 */
export function splitBlocks(previous: BlockSplit | null, text: string): BlockSplit | null {
  const grows = previous !== null && text.length >= previous.text.length && text.startsWith(previous.text);
  // The text before the previous one's last line was checked already.
  if (needsWholeRender(grows ? text.slice(lineStart(previous.text, previous.text.length)) : text)) return null;
  if (previous && previous.fresh && text === previous.text) return previous;
  const open = previous ? previous.nodes.length - 1 : -1;
  if (previous && grows && previous.open && text.length > previous.text.length) {
    const blockStart = previous.starts[open];
    const from = Math.max(lineStart(previous.text, previous.text.length), blockStart);
    if (continuesOpenBlock(previous.open, text, from, from === blockStart)) return { ...previous, text, fresh: false };
  }
  if (previous && open >= 1 && text.startsWith(previous.text.slice(0, previous.starts[open]))) {
    const context = open - 1;
    if (endsForGood(previous, context)) {
      const tail = parseFrom(text, previous.starts[open]);
      return withOpen(text, {
        nodes: [...previous.nodes.slice(0, open), ...tail.nodes],
        starts: [...previous.starts.slice(0, open), ...tail.starts],
        ends: [...previous.ends.slice(0, open), ...tail.ends],
      });
    }
    const tail = parseFrom(text, previous.starts[context]);
    const first = tail.nodes[0];
    if (
      first &&
      first.type === previous.nodes[context].type &&
      tail.starts[0] === previous.starts[context] &&
      tail.ends[0] === previous.ends[context]
    ) {
      return withOpen(text, {
        nodes: [...previous.nodes.slice(0, open), ...tail.nodes.slice(1)],
        starts: [...previous.starts.slice(0, open), ...tail.starts.slice(1)],
        ends: [...previous.ends.slice(0, open), ...tail.ends.slice(1)],
      });
    }
  }
  return withOpen(text, parseFrom(text, 0));
}

// Blocks that a blank line ends for good: nothing after the blank line can join them.
const endedByBlankLine = new Set(['paragraph', 'heading', 'thematicBreak', 'blockquote', 'table']);

/**
 * Whether block `index` of `split` is closed for good by a blank line after it, so that the
 * text after it parses the same without it as context: lists and indented code continue
 * after blank lines, HTML blocks may, a fenced code block only until its closing fence.
 */
function endsForGood(split: BlockSplit, index: number): boolean {
  const node = split.nodes[index];
  if (!/\n[ \t]*\n/.test(split.text.slice(split.ends[index], split.starts[index + 1]))) return false;
  if (endedByBlankLine.has(node.type)) return true;
  if (node.type !== 'code') return false;
  const source = split.text.slice(split.starts[index], split.ends[index]);
  const opening = openingFence.exec(source);
  const lastLine = source.slice(source.lastIndexOf('\n') + 1);
  return opening !== null && source.includes('\n') && isClosingFence(lastLine, opening[1]);
}

/** `split` with its open block parsed from the current text (see `fresh`). */
export function freshSplit(split: BlockSplit): BlockSplit | null {
  return split.fresh ? split : splitBlocks({ ...split, open: null, fresh: false }, split.text);
}

/**
 * Cuts `text` after line breaks into pieces of at least `size` characters (the last may be
 * shorter). Joined, the pieces give `text` back; a cut depends only on the text before it, so
 * the pieces of a growing text stay the same but the last.
 */
export function lineChunks(text: string, size: number): string[] {
  const pieces: string[] = [];
  let start = 0;
  while (start < text.length) {
    const newline = text.indexOf('\n', start + size - 1);
    if (newline < 0 || newline === text.length - 1) break;
    pieces.push(text.slice(start, newline + 1));
    start = newline + 1;
  }
  pieces.push(text.slice(start));
  return pieces;
}

/** The text inside a block quote: each line without its ">" and one space after it. */
export function quoteContent(source: string): string {
  return source.replace(/^ {0,3}> ?/gm, '');
}
