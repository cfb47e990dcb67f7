import { unified } from 'unified';
import remarkParse from 'remark-parse';
import remarkGfm from 'remark-gfm';

const blockParser = unified().use(remarkParse).use(remarkGfm);

/**
 * A reply text cut into its top-level Markdown blocks. Every block but the last is closed:
 * no later text can change how it parses, so its rendering can be kept while the reply grows.
 */
export interface BlockSplit {
  readonly text: string;
  /** Sources of the top-level blocks, in order; the last one is still open. */
  readonly blocks: readonly string[];
  /** Offset in `text` where the open (last) block's line begins; text before it never re-parses. */
  readonly openStart: number;
}

// Definitions and footnotes reach across blocks: a definition further down changes a link
// above it, and footnote numbers depend on the whole text. Such texts render whole.
const referenceDefinition = /^[ \t>*+\-\d.)]*\[[^\]\n]+\]:/m;
const footnoteMark = /\[\^/;

export function needsWholeRender(text: string): boolean {
  return footnoteMark.test(text) || referenceDefinition.test(text);
}

function lineStart(text: string, offset: number): number {
  return text.lastIndexOf('\n', offset - 1) + 1;
}

/**
 * Cuts `text` into top-level blocks, re-parsing only what follows the closed blocks of
 * `previous` when `text` continues it. Returns null when the text must be rendered whole.
 */
export function splitBlocks(previous: BlockSplit | null, text: string): BlockSplit | null {
  if (needsWholeRender(text)) return null;
  let closed: string[] = [];
  let start = 0;
  if (previous && text.startsWith(previous.text.slice(0, previous.openStart))) {
    closed = previous.blocks.slice(0, -1);
    start = previous.openStart;
  }
  const tail = text.slice(start);
  const children = blockParser.parse(tail).children;
  if (children.length === 0) return { text, blocks: [...closed, tail], openStart: start };
  const sources = children.map((node, index) => {
    const from = lineStart(tail, node.position!.start.offset!);
    const to = index + 1 < children.length ? node.position!.end.offset! : tail.length;
    return tail.slice(from, to);
  });
  const openFrom = lineStart(tail, children[children.length - 1].position!.start.offset!);
  return { text, blocks: [...closed, ...sources], openStart: start + openFrom };
}
