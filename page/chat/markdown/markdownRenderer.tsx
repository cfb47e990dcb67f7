// The Markdown renderer and highlighter, loaded on demand by MarkdownView so that the first
// render of the page does not wait for them.
import { Fragment, type ComponentChildren } from 'preact';
import { memo } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { jsx, jsxs } from 'preact/jsx-runtime';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { toJsxRuntime } from 'hast-util-to-jsx-runtime';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';
import type { Element, ElementContent, Root, RootContent as HastContent } from 'hast';
import type { RootContent } from 'mdast';
import { CodeBlockHeader } from './CodeBlockHeader';
import { codeLabel, codeLanguage, highlightCode, loadGrammar, withoutTrailingBreak } from './highlight';
import { safeLinkAddress } from './linkAddress';
import { splitBlocks, type BlockSplit } from './blockSplit';
import './markdown.css';

function textOf(node: ElementContent | Root): string {
  if (node.type === 'text') return node.value;
  if (node.type === 'element' || node.type === 'root')
    return node.children.map((c) => textOf(c as ElementContent)).join('');
  return '';
}

function hastToPreact(tree: Root): ComponentChildren {
  // The runtime typings name React's JSX; Preact's runtime takes the same calls.
  return toJsxRuntime(tree, { Fragment, jsx, jsxs } as unknown as Parameters<
    typeof toJsxRuntime
  >[1]) as ComponentChildren;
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

function HighlightedCode({ code, language }: { code: string; language: string }) {
  const tree = highlightCode(code, language);
  useGrammar(language, tree !== null);
  return (
    <pre class="code-box">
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
  return (
    <div class="code-block">
      <CodeBlockHeader label={codeLabel(className)} code={code} />
      {language === null ? <InlineCode text={code} /> : <HighlightedCode code={code} language={language} />}
    </div>
  );
}

// react-markdown's typings name React's element type; Preact's components render the same.
const components = {
  // The block renders its own code element; `code` is therefore only reached inline.
  pre: ({ node }: { node?: Element }) => <CodeBlock node={node} />,
  code: ({ node }: { node?: Element }) => <InlineCode text={node ? textOf(node) : ''} />,
} as unknown as Components;

function urlTransform(url: string, key: string): string {
  return key === 'href' ? safeLinkAddress(url) : url;
}

function WholeMarkdown({ text }: { text: string }) {
  return (
    <Markdown remarkPlugins={[remarkGfm]} skipHtml components={components} urlTransform={urlTransform}>
      {text}
    </Markdown>
  );
}

// What react-markdown does after parsing, for one block node: to HTML nodes, raw HTML left
// out, link addresses checked, then elements with the page's components.
const toHtmlTree = unified().use(remarkRehype, { allowDangerousHtml: true });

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

function renderBlock(node: RootContent): ComponentChildren {
  const tree = toHtmlTree.runSync({ type: 'root', children: [node] }) as Root;
  cleanHtmlTree(tree);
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

const MarkdownBlock = memo(({ node }: { node: RootContent }) => <>{renderBlock(node)}</>);

/**
 * The rendered content of a Markdown text. While a reply streams, the closed top-level blocks
 * keep their rendering and only the open last block is parsed and highlighted again; texts
 * whose later parts can change earlier blocks render whole. With `whole` every render parses
 * and highlights the entire text (used to check that both ways draw the same).
 */
export function MarkdownBody({ text, whole = false }: { text: string; whole?: boolean }) {
  const previous = useRef<BlockSplit | null>(null);
  const split = whole ? null : splitBlocks(previous.current, text);
  previous.current = split;
  if (!split) return <WholeMarkdown text={text} />;
  // Whole renders put a line break between top-level blocks; the blocks keep it.
  return (
    <>
      {split.nodes.map((node, index) => (
        <Fragment key={index}>
          {index > 0 ? '\n' : null}
          <MarkdownBlock node={node} />
        </Fragment>
      ))}
    </>
  );
}
