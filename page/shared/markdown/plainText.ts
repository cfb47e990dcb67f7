// A message as the reader sees it, for the clipboard: no Markdown marks, code blocks as their
// code, formulas as their TeX source, table cells apart by tabs.
import type { Nodes } from 'mdast';
import { blockParser } from './blockSplit';

function inline(node: Nodes): string {
  switch (node.type) {
    case 'text':
    case 'inlineCode':
      return node.value;
    case 'inlineMath':
    case 'math':
      return String(
        (node.data as { hProperties?: { source?: string } } | undefined)?.hProperties?.source ?? node.value,
      );
    case 'break':
      return '\n';
    case 'image':
      return node.alt ?? '';
    case 'html':
    case 'footnoteReference':
    case 'definition':
    case 'footnoteDefinition':
      return '';
    default:
      return 'children' in node ? node.children.map((child) => inline(child as Nodes)).join('') : '';
  }
}

function block(node: Nodes): string {
  switch (node.type) {
    case 'root':
    case 'blockquote':
    case 'listItem':
      return blocks(node.children as Nodes[]);
    case 'list': {
      const first = node.start ?? 1;
      return node.children
        .map((item, index) => {
          const text = block(item).replace(/\n/g, '\n   ');
          return node.ordered ? `${first + index}. ${text}` : text;
        })
        .join('\n');
    }
    case 'code':
      return node.value;
    case 'math':
      return inline(node);
    case 'table':
      return node.children.map((row) => row.children.map((cell) => inline(cell)).join('\t')).join('\n');
    case 'thematicBreak':
    case 'html':
    case 'definition':
    case 'footnoteDefinition':
      return '';
    default:
      return inline(node);
  }
}

function blocks(children: Nodes[]): string {
  return children
    .map(block)
    .filter((text) => text !== '')
    .join('\n\n');
}

/** `markdown` as plain text: what the reader sees, without the marks that format it. */
export function plainTextOf(markdown: string): string {
  return block(blockParser.parse(markdown));
}
