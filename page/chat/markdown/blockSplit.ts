import { unified } from 'unified';
import remarkParse from 'remark-parse';
import remarkGfm from 'remark-gfm';
import type { RootContent } from 'mdast';

const blockParser = unified().use(remarkParse).use(remarkGfm);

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

function parseFrom(text: string, from: number) {
  const tail = text.slice(from);
  const children = blockParser.parse(tail).children;
  return {
    nodes: children,
    starts: children.map((node) => from + lineStart(tail, node.position!.start.offset!)),
    ends: children.map((node) => from + node.position!.end.offset!),
  };
}

/**
 * Cuts `text` into top-level blocks. When `text` continues `previous`, only the last closed
 * block (as context) and the open block are parsed again; the context block must come out as
 * it did before, otherwise the whole text is parsed. Returns null when the text must be
 * rendered whole.
 */
export function splitBlocks(previous: BlockSplit | null, text: string): BlockSplit | null {
  if (needsWholeRender(text)) return null;
  const open = previous ? previous.nodes.length - 1 : -1;
  if (previous && open >= 1 && text.startsWith(previous.text.slice(0, previous.starts[open]))) {
    const context = open - 1;
    const tail = parseFrom(text, previous.starts[context]);
    const first = tail.nodes[0];
    if (
      first &&
      first.type === previous.nodes[context].type &&
      tail.starts[0] === previous.starts[context] &&
      tail.ends[0] === previous.ends[context]
    ) {
      return {
        text,
        nodes: [...previous.nodes.slice(0, open), ...tail.nodes.slice(1)],
        starts: [...previous.starts.slice(0, open), ...tail.starts.slice(1)],
        ends: [...previous.ends.slice(0, open), ...tail.ends.slice(1)],
      };
    }
  }
  return { text, ...parseFrom(text, 0) };
}
