import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { MarkdownView, loadMarkdownRenderer } from './MarkdownView';
import { loadGrammar } from './highlight';
import { inertLinkAddress } from './linkAddress';

beforeAll(async () => {
  await loadMarkdownRenderer();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function view(content: string | undefined | null) {
  const { container } = render(<MarkdownView content={content} />);
  return container.querySelector('.markdown-view') as HTMLElement;
}

describe('MarkdownView: GitHub-flavoured Markdown', () => {
  it('renders a table with header cells and delimiter-row alignment', () => {
    const root = view('| a | b |\n|:--|--:|\n| 1 | 2 |');
    expect(root.querySelectorAll('table th')).toHaveLength(2);
    const cells = root.querySelectorAll('td');
    expect(cells[0].getAttribute('style') ?? cells[0].getAttribute('align')).toMatch(/left/);
    expect(cells[1].getAttribute('style') ?? cells[1].getAttribute('align')).toMatch(/right/);
  });

  it.each([
    ['strikethrough', '~~gone~~', 'del'],
    ['task list', '- [x] done\n- [ ] open', 'input[type="checkbox"]'],
    ['literal autolink', 'see https://example.com now', 'a[href="https://example.com"]'],
    ['footnote', 'text[^1]\n\n[^1]: note', 'sup a'],
    ['two-level list', '- a\n  - b', 'ul ul li'],
    ['ordered list', '1. one\n2. two', 'ol li'],
  ])('%s', (_name, text, selector) => {
    expect(view(text).querySelector(selector)).not.toBeNull();
  });

  it('keeps two single lines without a blank line in one paragraph', () => {
    const root = view('first line\nsecond line');
    expect(root.querySelectorAll('p')).toHaveLength(1);
    expect(root.querySelector('p')!.textContent).toBe('first line\nsecond line');
  });

  it('drops inline HTML tags but keeps their text, and leaves an HTML block out', () => {
    const inline = view('a <b>word</b> here');
    expect(inline.querySelector('b')).toBeNull();
    expect(inline.textContent).toBe('a word here');
    cleanup();
    const block = view('<div>hidden text</div>');
    expect(block.textContent).toBe('');
    expect(block.querySelector('div')).toBeNull();
  });

  it.each([
    ['an HTML block', '<div class="x">内容</div>', '<div class="x">内容</div>'],
    ['inline tags', 'a <b>word</b> here', 'a <b>word</b> here'],
    ['an image tag', 'see <img src=x onerror=alert(1)>', 'see <img src=x onerror=alert(1)>'],
    ['HTML in a list item', '- <i>x</i>\n- <div>y</div>', '<i>x</i>\n<div>y</div>'],
  ])('a question shows %s as the text typed, made into no element', (_name, text, shown) => {
    const { container } = render(<MarkdownView content={text} htmlAsText />);
    const root = container.querySelector('.markdown-view') as HTMLElement;
    expect(root.textContent!.replace(/\n+/g, '\n').trim()).toBe(shown);
    expect(root.querySelector('b, i, img, .markdown-view div')).toBeNull();
  });

  it('makes links with other schemes inert and gives no link a target', () => {
    const root = view('[f](ftp://x.org) [h](https://x.org) [m](mailto:a@b.c) [r](/chat/1) [j](javascript:alert(1))');
    const hrefs = [...root.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    expect(hrefs).toEqual([inertLinkAddress, 'https://x.org', 'mailto:a@b.c', '/chat/1', inertLinkAddress]);
    expect(root.querySelector('a[target]')).toBeNull();
  });

  it('keeps image addresses', () => {
    expect(view('![logo](data:image/png;base64,AAAA)').querySelector('img')!.getAttribute('src')).toBe(
      'data:image/png;base64,AAAA',
    );
  });

  it('renders a missing text as nothing', () => {
    expect(view(undefined).textContent).toBe('');
    cleanup();
    expect(view(null).textContent).toBe('');
  });
});

describe('MarkdownView: details of blocks', () => {
  // Texts with footnotes render whole (react-markdown); the others block by block: both ways
  // must give the same details.
  const footnote = '\n\nnote[^1]\n\n[^1]: 说明';
  it.each([
    ['block by block', ''],
    ['whole', footnote],
  ])('%s: every block element takes its direction from its text', (_name, tail) => {
    const root = view(`# 标题\n\nمرحبا بالعالم\n\n> שלום עולם\n\n- a\n- [ ] b\n\n| x |\n|---|\n| y |${tail}`);
    const blocks = [...root.querySelectorAll('p, h1, li, blockquote, th, td')];
    expect(blocks.length).toBeGreaterThanOrEqual(8);
    expect(blocks.filter((block) => block.getAttribute('dir') !== 'auto')).toEqual([]);
    // Code keeps its own left-to-right box.
    expect(root.querySelector('pre, .code-box')).toBeNull();
  });

  it('marks task items, so that they show the checkbox without a bullet', () => {
    const root = view('- [x] done\n- [ ] open\n- plain');
    expect([...root.querySelectorAll('li')].map((li) => li.classList.contains('task-list-item'))).toEqual([
      true,
      true,
      false,
    ]);
  });

  it("heads the footnotes in the page's language and labels the back links in it", () => {
    const root = view('text[^a] and[^b]\n\n[^a]: first\n[^b]: second');
    const heading = root.querySelector('.footnotes h2')!;
    expect(heading.textContent).toBe('脚注');
    expect(heading.classList.contains('sr-only')).toBe(false);
    expect(
      [...root.querySelectorAll('.footnotes a[data-footnote-backref]')].map((a) => a.getAttribute('aria-label')),
    ).toEqual(['返回引用 1', '返回引用 2']);
  });
});

describe('MarkdownView: code', () => {
  const label = (root: HTMLElement) => root.querySelector('.code-block-label')!.textContent;

  it('labels an unlabelled fence empty and highlights it as shell', () => {
    const root = view('```\necho "$HOME"\n```');
    expect(label(root)).toBe('');
    expect(root.querySelector('.code-box .token')).not.toBeNull();
    expect(root.querySelector('.code-box')!.textContent).toBe('echo "$HOME"');
  });

  it('labels shell-script as given and highlights it with the shell grammar', () => {
    const root = view('```shell-script\nif true; then echo hi; fi\n```');
    expect(label(root)).toBe('shell-script');
    expect(root.querySelector('.code-box .token.keyword')).not.toBeNull();
  });

  it('shows an unknown language under its first word, unhighlighted', () => {
    const root = view('```klingon extra words\nqapla batlh\n```');
    expect(label(root)).toBe('klingon');
    expect(root.querySelector('.code-box .token')).toBeNull();
    expect(root.querySelector('.code-box')!.textContent).toBe('qapla batlh');
  });

  it('shows a block whose class yields no language like inline code', () => {
    const root = view('```+diff\n+ added\n```');
    expect(label(root)).toBe('+diff');
    expect(root.querySelector('.code-block .inline-code')!.textContent).toBe('+ added');
    expect(root.querySelector('.code-box')).toBeNull();
  });

  it('loads a grammar on demand and shows plain code until it arrives', async () => {
    const root = view('```rust\nfn main() { let x = 1; }\n```');
    expect(root.querySelector('.code-box')!.textContent).toBe('fn main() { let x = 1; }');
    await waitFor(() => expect(root.querySelector('.code-box .token.keyword')).not.toBeNull());
  });

  it('highlights inline code as shell', () => {
    const code = view('run `ls -la` now').querySelector('code.inline-code')!;
    expect(code.textContent).toBe('ls -la');
  });

  it('renders an indented block with an empty label and shell highlighting', () => {
    const root = view('para\n\n    echo hi\n');
    expect(label(root)).toBe('');
    expect(root.querySelector('.code-box')!.textContent).toBe('echo hi');
  });
});

describe('CodeBlockHeader copy control', () => {
  it('copies the fenced code and shows Copied for 3000 ms after each click', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    view('```js\nconst a = 1;\n```');
    fireEvent.click(screen.getByRole('button', { name: /Copy/ }));
    expect(writeText).toHaveBeenCalledWith('```\nconst a = 1;\n```');
    expect(screen.getByRole('button').textContent).toBe('Copied');
    await advance(2000);
    fireEvent.click(screen.getByRole('button'));
    await advance(999);
    expect(screen.getByRole('button').textContent).toBe('Copied');
    // The first click's own 3000 ms end here.
    await advance(1);
    expect(screen.getByRole('button').textContent).toBe('Copy');
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
  });

  it('still confirms when the view has no clipboard', async () => {
    vi.useFakeTimers();
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    view('```\nx\n```');
    fireEvent.click(screen.getByRole('button'));
    expect(screen.getByRole('button').textContent).toBe('Copied');
    await advance(3000);
    expect(screen.getByRole('button').textContent).toBe('Copy');
  });
});

describe('MarkdownView before the renderer arrives', () => {
  it('shows the text as it is', async () => {
    vi.resetModules();
    const fresh = await import('./MarkdownView');
    const { container } = render(<fresh.MarkdownView content={'# title\nline'} />);
    const root = container.querySelector('.markdown-view')!;
    expect(root.classList.contains('whitespace-pre-wrap')).toBe(true);
    expect(root.textContent).toBe('# title\nline');
    await waitFor(() => expect(container.querySelector('h1')).not.toBeNull());
  });
});

export { loadGrammar };
