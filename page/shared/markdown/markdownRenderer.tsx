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
import type { Code, Parent as MdastParent, RootContent } from 'mdast';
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

// Code is highlighted in runs of whole lines of at least this many characters (the last may be
// shorter), each in a span of its own. While a block streams each run is highlighted on its own,
// so an event highlights only the last one, and each run is a box of its own, so the browser lays
// out only the last one again; once closed the runs draw no box (see markdown.css).
const CODE_RUN_CHARS = 512;

/** Splits highlighted tokens where the runs of `pieces` begin; a text token across a cut is cut too. */
function tokenRuns(tokens: readonly ElementContent[], pieces: readonly string[]): ElementContent[][] {
  const cuts: number[] = [];
  for (let index = 0, at = 0; index < pieces.length - 1; index += 1) cuts.push((at += pieces[index].length));
  const runs: ElementContent[][] = [[]];
  let offset = 0;
  let next = 0;
  for (const token of tokens) {
    if (token.type === 'text') {
      let value = token.value;
      let at = offset;
      while (next < cuts.length && cuts[next] < at + value.length) {
        if (cuts[next] > at) {
          runs[runs.length - 1].push({ type: 'text', value: value.slice(0, cuts[next] - at) });
          value = value.slice(cuts[next] - at);
          at = cuts[next];
        }
        runs.push([]);
        next += 1;
      }
      if (value) runs[runs.length - 1].push({ type: 'text', value });
      offset += token.value.length;
    } else {
      // An element is never cut: it goes with the run it begins in.
      while (next < cuts.length && cuts[next] <= offset) {
        runs.push([]);
        next += 1;
      }
      runs[runs.length - 1].push(token);
      offset += textOf(token).length;
    }
  }
  while (runs.length < pieces.length) runs.push([]);
  return runs;
}

/**
 * Consecutive tokens of a code block: either given (a slice of the whole code's highlighting) or
 * highlighted from `code` on its own (a run of a block still streaming).
 */
const TokenRun = memo(
  ({ tokens, code, language }: { tokens?: readonly ElementContent[]; code?: string; language?: string | null }) => {
    if (tokens) return <span class="code-run">{tokensToPreact(tokens)}</span>;
    const tree = language ? highlightCode(code!, language) : null;
    return <span class="code-run">{tree ? hastToPreact(tree) : code}</span>;
  },
);

/**
 * Highlighted code in its box. A block still streaming highlights its runs one by one (an event
 * highlights the last run only); a closed block highlights its code whole, which is what decides
 * the tokens, and hands each run its slice of them: the runs a block was streamed in then keep
 * their elements wherever the tokens come out the same, so closing a long block changes only what
 * highlighting it whole changes.
 */
function HighlightedCode({
  code,
  language,
  label,
  streaming = false,
}: {
  code: string;
  language: string;
  label: string;
  streaming?: boolean;
}) {
  const ready = isGrammarReady(language);
  useGrammar(language, ready);
  const runs = useMemo(() => {
    const pieces = lineChunks(code, CODE_RUN_CHARS);
    const tree = ready && !streaming ? highlightCode(code, language) : null;
    if (!tree) return pieces.map((piece) => ({ code: piece, language: ready ? language : null }));
    return tokenRuns(tree.children as ElementContent[], pieces).map((tokens) => ({ tokens }));
  }, [code, language, ready, streaming]);
  return (
    // Busy while it streams: its lines are still coming.
    <pre {...codeBox(label)} aria-busy={streaming ? 'true' : undefined}>
      <code>
        {runs.map((run, index) => (
          <TokenRun key={index} {...run} />
        ))}
      </code>
    </pre>
  );
}

/**
 * A fenced or indented code block: its header and its highlighted code; a closed "mermaid" block
 * is drawn as a diagram. `className` is the code element's ("language-" and the fence's first word).
 */
function CodeBlockView({
  code,
  className,
  closedFence,
  streaming = false,
}: {
  code: string;
  className: string | undefined;
  closedFence: boolean;
  streaming?: boolean;
}) {
  const language = codeLanguage(className);
  const label = codeLabel(className);
  // The header copies the code as it is when pressed, so a new event need not draw it again.
  const latest = useRef(code);
  latest.current = code;
  const header = useMemo(() => <CodeBlockHeader label={label} code={() => latest.current} />, [label]);
  if (label === 'mermaid' && closedFence) {
    return <Diagram code={code} source={<HighlightedCode code={code} language="mermaid" label={label} />} />;
  }
  return (
    <div class="code-block">
      {header}
      {language === null ? (
        <InlineCode text={code} />
      ) : (
        <HighlightedCode code={code} language={language} label={label} streaming={streaming} />
      )}
    </div>
  );
}

/** A code block as the general converter hands it over: a `pre` element holding its `code` element. */
function CodeBlock({ node }: { node?: Element }) {
  const codeElement = node?.children.find((c): c is Element => c.type === 'element' && c.tagName === 'code');
  const classes = codeElement?.properties.className;
  const className = Array.isArray(classes) ? classes.join(' ') : typeof classes === 'string' ? classes : undefined;
  const code = withoutTrailingBreak(codeElement ? textOf(codeElement) : '');
  const mermaid = codeLabel(className) === 'mermaid';
  return (
    <CodeBlockView code={code} className={className} closedFence={mermaid && !!node && hasClosingFence(node, code)} />
  );
}

/** How a top-level code block is drawn straight from its Markdown node, as `CodeBlock` draws its HTML node. */
function codeNodeProps(node: Code) {
  // What the HTML conversion makes of a code node: the fence's first word as "language-" class.
  const className = node.lang ? `language-${node.lang.split(/\s+/)[0]}` : undefined;
  const closedFence = codeLabel(className) === 'mermaid' && hasClosingFence(node, node.value);
  return { code: node.value, className, closedFence };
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

/** Blocks one after another, with the line break a whole render puts between them. */
function joined(items: ComponentChildren[]): ComponentChildren {
  return items.map((item, index) => (
    <Fragment key={index}>
      {index > 0 ? '\n' : null}
      {item}
    </Fragment>
  ));
}

// An open block longer than this is drawn from its source, in pieces of whole lines: the pieces
// before the last keep their rendering, so each event parses and highlights only the last piece
// (code in runs, see `CODE_RUN_CHARS`); a paragraph's pieces are boxes of their own, so the
// browser lays out only the last one again.
const OPEN_PIECE_CHARS = 512;

/** A small open block: its source parsed on its own, drawn as a whole render draws it. */
function OpenSource({ nodes }: { nodes: RootContent[] }) {
  return <>{joined(nodes.map((node) => <Block node={node} />))}</>;
}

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

/** How an unclosed fenced code block is drawn from its source: its code as its node would hold it. */
function openFenceProps(source: string) {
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
  return { code, className, closedFence: false, streaming: true };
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

interface BlockProps {
  node: RootContent;
  /** The source of an open last block that is drawn from its source, not from `node` (then stale). */
  source?: string;
  /** How such a block grows: given, it is drawn piece by piece; else its source is parsed on its own. */
  open?: OpenBlock;
}

/**
 * One top-level block. A code block is drawn by the same components whether it is open and drawn
 * from its source or closed and drawn from its node, so the event that closes it changes its
 * elements only where its highlighting changes.
 */
const Block = memo(({ node, source, open }: BlockProps) => {
  if (source === undefined) {
    return node.type === 'code' ? <CodeBlockView {...codeNodeProps(node)} /> : <>{renderBlock(node)}</>;
  }
  if (!open) {
    // A short code block is drawn by the same components as when it grows long (see above).
    const nodes = blockParser.parse(source).children;
    if (nodes.length === 1 && nodes[0].type === 'code') return <CodeBlockView {...codeNodeProps(nodes[0])} />;
    return <OpenSource nodes={nodes} />;
  }
  if (open.kind === 'paragraph') return <OpenParagraph source={source} />;
  if (open.kind === 'fence') return <CodeBlockView {...openFenceProps(source)} />;
  return <OpenQuote source={source} />;
});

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
  let lastBlock: BlockProps | null = null;
  if (last >= 0) {
    if (pieceWise && open) lastBlock = { node: nodes[last], source: text.slice(starts[last]), open };
    else if (fresh) lastBlock = { node: nodes[last] };
    else lastBlock = { node: nodes[last], source: text.slice(starts[last]) };
  }
  const groups: ComponentChildren[] = [];
  for (let first = 0; first <= last; first += GROUP_SIZE) {
    const end = Math.min(first + GROUP_SIZE, last + 1);
    groups.push(
      <BlockGroup
        key={first}
        nodes={nodes.slice(first, end)}
        first={first}
        lastBlock={end === last + 1 ? lastBlock : null}
      />,
    );
  }
  return <>{groups}</>;
}

// Blocks are diffed in groups, so an event compares a few groups instead of every block.
const GROUP_SIZE = 16;

/**
 * Blocks `first` onwards, each keyed by its position, so the block that is last while the text
 * grows keeps its elements when it closes and the next one begins.
 */
const BlockGroup = memo(
  ({ nodes, first, lastBlock }: { nodes: RootContent[]; first: number; lastBlock: BlockProps | null }) => (
    <>
      {nodes.map((node, index) => (
        <Fragment key={first + index}>
          {first + index > 0 ? '\n' : null}
          {lastBlock && index === nodes.length - 1 ? <Block {...lastBlock} /> : <Block node={node} />}
        </Fragment>
      ))}
    </>
  ),
  (before, after) =>
    before.first === after.first &&
    before.nodes.length === after.nodes.length &&
    before.nodes.every((node, index) => node === after.nodes[index]) &&
    sameBlock(before.lastBlock, after.lastBlock),
);

function sameBlock(before: BlockProps | null, after: BlockProps | null): boolean {
  if (before === null || after === null) return before === after;
  return before.node === after.node && before.source === after.source && before.open === after.open;
}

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
