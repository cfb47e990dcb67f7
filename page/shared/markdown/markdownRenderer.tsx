// The Markdown renderer and highlighter, loaded on demand by MarkdownView so that the first
// render of the page does not wait for them.
import { Fragment, h, type ComponentChildren } from 'preact';
import { memo } from '../../foundation/memo';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { jsx, jsxs } from 'preact/jsx-runtime';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { toJsxRuntime } from 'hast-util-to-jsx-runtime';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';
import type { Element, ElementContent, Root, RootContent as HastContent } from 'hast';
import type { Parent as MdastParent, RootContent } from 'mdast';
import { CodeBlockHeader } from './CodeBlockHeader';
import { Formula } from './Formula';
import { Diagram } from './Diagram';
import { hasClosingFence, remarkFormulas } from './formulaSyntax';
import { codeLabel, codeLanguage, highlightCode, isGrammarReady, loadGrammar, withoutTrailingBreak } from './highlight';
import { safeLinkAddress } from './linkAddress';
import {
  blockParser,
  freshSplit,
  lineChunks,
  quoteContent,
  splitBlocks,
  type BlockSplit,
  type OpenBlock,
} from './blockSplit';
import './markdown.css';

function textOf(node: ElementContent | Root): string {
  if (node.type === 'text') return node.value;
  if (node.type === 'element' || node.type === 'root')
    return node.children.map((c) => textOf(c as ElementContent)).join('');
  return '';
}

/**
 * Highlighted code as Preact elements. The highlighter's tree holds only spans with classes and
 * text, so a direct walk gives what the general converter (`toJsxRuntime`) gives, without its
 * schema look-up for every property of every token: it runs for each event of a streamed code
 * block and for every token of a block that closes.
 */
export function hastToPreact(tree: Root): ComponentChildren {
  return tokensToPreact(tree.children);
}

// A token's properties: its classes, and the title the highlighter gives an entity; false for an
// element with any other property, which the general converter then draws.
const tokenPropertyNames = new Set(['className', 'title']);

function tokenProps(node: Element): Record<string, string> | null | false {
  let props: Record<string, string> | null = null;
  for (const name in node.properties) {
    if (!tokenPropertyNames.has(name)) return false;
    const value = node.properties[name];
    if (value === undefined || value === null) continue;
    props ??= {};
    props[name] = Array.isArray(value) ? value.join(' ') : String(value);
  }
  return props;
}

function generalToPreact(tree: Root): ComponentChildren {
  // The runtime typings name React's JSX; Preact's runtime takes the same calls.
  return toJsxRuntime(tree, { Fragment, jsx, jsxs } as unknown as Parameters<
    typeof toJsxRuntime
  >[1]) as ComponentChildren;
}

function tokensToPreact(nodes: readonly (HastContent | ElementContent)[]): ComponentChildren[] {
  const children: ComponentChildren[] = new Array(nodes.length);
  for (let index = 0; index < nodes.length; index += 1) {
    const node = nodes[index];
    if (node.type === 'text') {
      children[index] = node.value;
    } else if (node.type === 'element') {
      const props = tokenProps(node);
      children[index] =
        props === false
          ? generalToPreact({ type: 'root', children: [node] })
          : h(node.tagName, props, tokensToPreact(node.children));
    } else {
      children[index] = null;
    }
  }
  return children;
}

function useGrammar(language: string, ready: boolean) {
  const [, setLoaded] = useState(0);
  useEffect(() => {
    if (ready) return;
    let live = true;
    void loadGrammar(language).then((ok) => {
      if (ok && live) setLoaded((n) => n + 1);
    });
    return () => {
      live = false;
    };
  }, [language, ready]);
}

/** Inline code, also a block whose class names no language: highlighted as shell. */
function InlineCode({ text }: { text: string }) {
  const code = withoutTrailingBreak(text);
  const tree = highlightCode(code, 'shell');
  useGrammar('shell', tree !== null);
  return <code class="inline-code">{tree ? hastToPreact(tree) : code}</code>;
}

/**
 * A code block's box: it scrolls sideways with long lines, so it is a stop of the Tab key (the
 * arrow keys then scroll it), named after its language.
 */
function codeBox(label: string) {
  return { class: 'code-box', tabIndex: 0, role: 'group' as const, 'aria-label': label ? `代码 ${label}` : '代码' };
}

function HighlightedCode({ code, language, label }: { code: string; language: string; label: string }) {
  const tree = highlightCode(code, language);
  useGrammar(language, tree !== null);
  return (
    <pre {...codeBox(label)}>
      <code>{tree ? hastToPreact(tree) : code}</code>
    </pre>
  );
}

function CodeBlock({ node }: { node?: Element }) {
  const codeElement = node?.children.find((c): c is Element => c.type === 'element' && c.tagName === 'code');
  const classes = codeElement?.properties.className;
  const className = Array.isArray(classes) ? classes.join(' ') : typeof classes === 'string' ? classes : undefined;
  const code = withoutTrailingBreak(codeElement ? textOf(codeElement) : '');
  const language = codeLanguage(className);
  const label = codeLabel(className);
  if (label === 'mermaid' && node && hasClosingFence(node, code)) {
    return <Diagram code={code} source={<HighlightedCode code={code} language="mermaid" label={label} />} />;
  }
  return (
    <div class="code-block">
      <CodeBlockHeader label={label} code={code} />
      {language === null ? (
        <InlineCode text={code} />
      ) : (
        <HighlightedCode code={code} language={language} label={label} />
      )}
    </div>
  );
}

// react-markdown's typings name React's element type; Preact's components render the same.
const components = {
  // The block renders its own code element; `code` is therefore only reached inline.
  pre: ({ node }: { node?: Element }) => <CodeBlock node={node} />,
  code: ({ node }: { node?: Element }) => <InlineCode text={node ? textOf(node) : ''} />,
  // Keyed by its first number: Preact would set a removed `start` to 0 on an element it reuses
  // for another list.
  formula: Formula,
  ol: ({ node: _node, ...props }: { node?: Element; start?: number }) => <ol key={`start-${props.start}`} {...props} />,
} as unknown as Components;

function urlTransform(url: string, key: string): string {
  return key === 'href' ? safeLinkAddress(url) : url;
}

// Footnotes come last under a heading in the page's language; their back links say where
// they lead in the same language.
const footnoteOptions = {
  footnoteLabel: '脚注',
  footnoteLabelProperties: { className: ['footnotes-label'] },
  footnoteBackLabel: (referenceIndex: number, rereferenceIndex: number) =>
    `返回引用 ${referenceIndex + 1}${rereferenceIndex > 1 ? `-${rereferenceIndex}` : ''}`,
};

// Blocks take their direction from their own text, so Arabic and Hebrew run right to left.
const directionalTags = new Set(['p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'li', 'blockquote', 'th', 'td', 'dt', 'dd']);

function markDirection(parent: Root | Element) {
  for (const child of parent.children) {
    if (child.type !== 'element') continue;
    if (directionalTags.has(child.tagName)) child.properties.dir = 'auto';
    markDirection(child);
  }
}

const rehypeDirection = () => markDirection;

const phrasingParents = new Set([
  'paragraph',
  'heading',
  'emphasis',
  'strong',
  'delete',
  'link',
  'linkReference',
  'tableCell',
]);

/** Raw HTML becomes the text it was typed as: an HTML block a paragraph of it, inline HTML text. */
function htmlToText(parent: MdastParent) {
  parent.children = parent.children.map((child) => {
    if (child.type !== 'html') {
      if ('children' in child) htmlToText(child as MdastParent);
      return child;
    }
    const text = { type: 'text' as const, value: child.value };
    return phrasingParents.has(parent.type) ? text : { type: 'paragraph' as const, children: [text] };
  }) as typeof parent.children;
}

const remarkHtmlAsText = () => htmlToText;

function WholeMarkdown({ text, htmlAsText = false }: { text: string; htmlAsText?: boolean }) {
  return (
    <Markdown
      remarkPlugins={htmlAsText ? [remarkGfm, remarkFormulas, remarkHtmlAsText] : [remarkGfm, remarkFormulas]}
      remarkRehypeOptions={footnoteOptions}
      rehypePlugins={[rehypeDirection]}
      skipHtml
      components={components}
      urlTransform={urlTransform}
    >
      {text}
    </Markdown>
  );
}

// What react-markdown does after parsing, for one block node: to HTML nodes, raw HTML left
// out, link addresses checked, then elements with the page's components.
const toHtmlTree = unified().use(remarkRehype, { allowDangerousHtml: true, ...footnoteOptions });

function cleanHtmlTree(parent: Root | Element) {
  parent.children = parent.children.filter((child: HastContent) => child.type !== 'raw') as typeof parent.children;
  for (const child of parent.children) {
    if (child.type !== 'element') continue;
    if (Object.hasOwn(child.properties, 'href')) {
      child.properties.href = urlTransform(String(child.properties.href || ''), 'href');
    }
    cleanHtmlTree(child);
  }
}

function renderTree(tree: Root): ComponentChildren {
  cleanHtmlTree(tree);
  markDirection(tree);
  return toJsxRuntime(tree, {
    Fragment,
    components,
    ignoreInvalidStyle: true,
    jsx,
    jsxs,
    passKeys: true,
    passNode: true,
  } as unknown as Parameters<typeof toJsxRuntime>[1]) as ComponentChildren;
}

function renderBlock(node: RootContent): ComponentChildren {
  return renderTree(toHtmlTree.runSync({ type: 'root', children: [node] }) as Root);
}

const MarkdownBlock = memo(({ node }: { node: RootContent }) => <>{renderBlock(node)}</>);

/** Blocks one after another, with the line break a whole render puts between them. */
function joined(items: ComponentChildren[]): ComponentChildren {
  return items.map((item, index) => (
    <Fragment key={index}>
      {index > 0 ? '\n' : null}
      {item}
    </Fragment>
  ));
}

// An open block longer than this is drawn in pieces of whole lines: the pieces before the last
// keep their rendering, so each event parses and highlights only the last piece, and each piece
// is a box of its own, so the browser lays out only the last one again.
const OPEN_PIECE_CHARS = 512;

/** A small open block: its source parsed on its own, drawn as a whole render draws it. */
const OpenSource = memo(({ source }: { source: string }) => (
  <>{joined(blockParser.parse(source).children.map((node) => <MarkdownBlock node={node} />))}</>
));

/** Lines of a paragraph, their inline Markdown rendered without the paragraph around them. */
const ParagraphPiece = memo(({ source }: { source: string }) => {
  const children = blockParser.parse(source.trim()).children;
  const only = children.length === 1 && children[0].type === 'paragraph' ? children[0] : null;
  if (!only) return <span class="open-piece">{source.trim()}</span>;
  // The paragraph's element, drawn without it: its children are the piece's inline content.
  const paragraph = (toHtmlTree.runSync({ type: 'root', children: [only] }) as Root).children[0] as Element;
  return <span class="open-piece">{renderTree({ type: 'root', children: paragraph.children })}</span>;
});

function OpenParagraph({ source }: { source: string }) {
  return (
    <p dir="auto">{joined(lineChunks(source, OPEN_PIECE_CHARS).map((piece) => <ParagraphPiece source={piece} />))}</p>
  );
}

const CodePiece = memo(({ code, language }: { code: string; language: string | null }) => {
  const tree = language === null ? null : highlightCode(code, language);
  return <span class="open-piece">{tree ? hastToPreact(tree) : code}</span>;
});

/** An unclosed fenced code block: its lines highlighted piece by piece. */
function OpenFence({ source }: { source: string }) {
  const breakAt = source.indexOf('\n');
  const fenceLine = breakAt < 0 ? source : source.slice(0, breakAt);
  const indent = /^ */.exec(fenceLine)![0].length;
  const info = fenceLine
    .trim()
    .replace(/^(`+|~+)/, '')
    .trim();
  const className = info ? `language-${info.split(/\s/)[0]}` : undefined;
  let code = withoutTrailingBreak(breakAt < 0 ? '' : source.slice(breakAt + 1));
  if (indent > 0) code = code.replace(new RegExp(`^ {1,${indent}}`, 'gm'), '');
  const language = codeLanguage(className);
  const ready = language !== null && isGrammarReady(language);
  useGrammar(language ?? 'shell', ready || language === null);
  const label = codeLabel(className);
  // The header copies the code as it is when pressed, so an event need not draw it again.
  const latest = useRef(code);
  latest.current = code;
  const header = useMemo(() => <CodeBlockHeader label={label} code={() => latest.current} />, [label]);
  return (
    <div class="code-block">
      {header}
      {language === null ? (
        <InlineCode text={code} />
      ) : (
        <pre {...codeBox(label)}>
          <code>
            {lineChunks(code, OPEN_PIECE_CHARS).map((piece, index) => (
              <CodePiece key={index} code={piece} language={ready ? language : null} />
            ))}
          </code>
        </pre>
      )}
    </div>
  );
}

/** A block quote that keeps growing: its content streams like a text of its own. */
function OpenQuote({ source }: { source: string }) {
  const inner = useRef<{ source: string; content: string } | null>(null);
  // Only the lines added since the last render lose their quote marks again.
  const last = inner.current;
  let content: string;
  if (last && source.startsWith(last.source)) {
    const from = last.source.lastIndexOf('\n') + 1;
    const kept = last.content.slice(0, last.content.lastIndexOf('\n') + 1);
    content = kept + quoteContent(source.slice(from));
  } else {
    content = quoteContent(source);
  }
  inner.current = { source, content };
  return (
    <blockquote dir="auto">
      {'\n'}
      <StreamingBlocks text={content} />
      {'\n'}
    </blockquote>
  );
}

function OpenBlockView({ open, source }: { open: OpenBlock; source: string }) {
  if (open.kind === 'paragraph') return <OpenParagraph source={source} />;
  if (open.kind === 'fence') return <OpenFence source={source} />;
  return <OpenQuote source={source} />;
}

/** Whether a blank line stands between block `index` and the block before it. */
function separatedFromPrevious(split: BlockSplit, index: number): boolean {
  return index === 0 || /\n[ \t]*\n/.test(split.text.slice(split.ends[index - 1], split.starts[index]));
}

/**
 * Top-level blocks of a text, each closed block memoised by its node. While the text grows
 * (`streaming`), a long open paragraph, quote or code block is drawn from its source piece by
 * piece, and a short one that a blank line sets apart is parsed on its own; otherwise every
 * block is drawn from a parse in context, as a whole render draws it.
 */
function BlockList({ text, streaming }: { text: string; streaming: boolean }) {
  const previous = useRef<BlockSplit | null>(null);
  let split = splitBlocks(previous.current, text);
  let pieceWise = false;
  if (split) {
    const last = split.nodes.length - 1;
    const growing = streaming && split.open !== null;
    pieceWise = growing && text.length - split.starts[last] > OPEN_PIECE_CHARS;
    if (!pieceWise && !(growing && separatedFromPrevious(split, last))) split = freshSplit(split);
  }
  previous.current = split;
  if (!split) return <WholeMarkdown text={text} />;
  const { nodes, starts, open, fresh } = split;
  const last = nodes.length - 1;
  const groups: ComponentChildren[] = [];
  for (let first = 0; first < last; first += GROUP_SIZE) {
    groups.push(
      <ClosedGroup
        key={`group-${first}`}
        nodes={nodes.slice(first, Math.min(first + GROUP_SIZE, last))}
        first={first}
      />,
    );
  }
  let lastBlock: ComponentChildren = null;
  if (last >= 0) {
    if (pieceWise && open) lastBlock = <OpenBlockView open={open} source={text.slice(starts[last])} />;
    else if (fresh) lastBlock = <MarkdownBlock node={nodes[last]} />;
    else lastBlock = <OpenSource source={text.slice(starts[last])} />;
  }
  return (
    <>
      {groups}
      {/* Keyed by position: an element of a block that closed is never reused for the next one
          (Preact would set a removed `start` of a list to 0). */}
      <Fragment key={`block-${last}`}>
        {last > 0 ? '\n' : null}
        {lastBlock}
      </Fragment>
    </>
  );
}

// Closed blocks are diffed in groups, so an event compares a few groups instead of every block.
const GROUP_SIZE = 16;

const ClosedGroup = memo(
  ({ nodes, first }: { nodes: RootContent[]; first: number }) => (
    <>
      {nodes.map((node, index) => (
        <Fragment key={index}>
          {first + index > 0 ? '\n' : null}
          <MarkdownBlock node={node} />
        </Fragment>
      ))}
    </>
  ),
  (before, after) =>
    before.first === after.first &&
    before.nodes.length === after.nodes.length &&
    before.nodes.every((node, index) => node === after.nodes[index]),
);

/** Blocks of a text that grows, such as the content of an open block quote. */
function StreamingBlocks({ text }: { text: string }) {
  return <BlockList text={text} streaming />;
}

/** How long a text must stay the same before its open block is drawn as a whole render draws it. */
export const SETTLE_MS = 300;

/**
 * The rendered content of a Markdown text. While a reply streams, the closed top-level blocks
 * keep their rendering and only the open last block is drawn again, from its new lines; once
 * the text has stopped growing for `SETTLE_MS` it is drawn exactly as a whole render draws it.
 * Texts whose later parts can change earlier blocks render whole. With `whole` every render
 * parses and highlights the entire text (used to check that both ways draw the same). A text
 * with `htmlAsText` (a question: it never streams) renders whole.
 */
export function MarkdownBody({
  text,
  whole = false,
  htmlAsText = false,
}: {
  text: string;
  whole?: boolean;
  /** Shows raw HTML as the text it is (what a user typed), not left out as in replies. */
  htmlAsText?: boolean;
}) {
  const last = useRef<{ text: string; streaming: boolean } | null>(null);
  const [settled, setSettled] = useState<string | null>(null);
  const before = last.current;
  const grew = before !== null && text !== before.text && text.startsWith(before.text);
  const streaming = grew || (before !== null && text === before.text && before.streaming && settled !== text);
  last.current = { text, streaming };
  useEffect(() => {
    if (!streaming) return;
    const timer = setTimeout(() => setSettled(text), SETTLE_MS);
    return () => clearTimeout(timer);
  }, [text, streaming]);
  if (whole || htmlAsText) return <WholeMarkdown text={text} htmlAsText={htmlAsText} />;
  return <BlockList text={text} streaming={streaming} />;
}
