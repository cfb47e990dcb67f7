// Layout containment of a reply (`contain`, `content-visibility`) may spare the browser work while a
// reply streams, but only where it changes no pixel: a reply holding every kind of block, in its
// bubbles, drawn by Chromium in both themes at both widths, must look the same with every
// containment switched off. The page holds no such rule today (contained blocks measured no faster
// in the streaming benchmark); any rule added must pass here. The fixture is checked too: containing
// every block, the naive form, moves pixels (a code block's margin no longer meets the heading's).
// A small page built with Vite from the page's own Markdown view and style sheet.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium } from '../harness.mjs';
import { buildAndServe } from '../page/probePage';

const pageDir = join(import.meta.dirname, '..', '..', 'page');
const screenshots = join(import.meta.dirname, '..', '..', 'test-results', 'screenshots');
// Under node_modules so that the small page resolves preact and the Markdown libraries like the page does.
const scratch = join(import.meta.dirname, '..', '..', 'node_modules', '.tmp');
mkdirSync(scratch, { recursive: true });
const root = mkdtempSync(join(scratch, 'corvina-containment-'));
let closeServer: (() => Promise<void>) | undefined;
let address = '';
let browser: Browser;

// Blocks whose margins meet across their edges (a code block before a heading, a list or a quote
// that ends or starts with a code block, display formulas in a paragraph), wide formulas and code
// that scroll sideways, a table, a diagram, rules and nested lists.
const wideFormula = Array.from({ length: 14 }, (_, k) => `\\frac{x_{${k}}^2}{y_{${k}}+1}`).join(' + ');
const reply = [
  '# 标题：回答的结构',
  '',
  '第一段，带有 `inline code`、**加粗**、*斜体* 和链接 https://example.com/a。',
  '',
  '```ts',
  'const first = compute(1, "a very long line that is wider than a narrow reply bubble, so it scrolls");',
  '```',
  '## 紧跟代码块的标题',
  '',
  '- 列表项一',
  '- 列表项二，最后是代码块：',
  '',
  '  ```python',
  '  print("in a list")',
  '  ```',
  '',
  '> ```js',
  '> quoted(code, first);',
  '> ```',
  '> 引用中的文字，带有 `code`。',
  '',
  '| 名称 | 数量 | 说明 |',
  '|:--|--:|:-:|',
  '| 甲 | 1 | `x` |',
  '| 乙 | 22 | **粗** |',
  '',
  '$$',
  wideFormula,
  '$$',
  '',
  '段中的行内公式 $E = mc^2$，以及显示公式 $$\\frac{a}{b}$$ 在段中。',
  '',
  '$$\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}$$',
  '',
  '```mermaid',
  'graph TD',
  '  A[开始] --> B{判断}',
  '  B -->|是| C[结束]',
  '```',
  '### 图表后的标题',
  '',
  '1. 有序一',
  '2. 有序二',
  '   - 嵌套',
  '',
  '---',
  '',
  '> 引用里的列表：',
  '> - 一项',
  '>   ```bash',
  '>   ls -la',
  '>   ```',
  '',
  '```',
  'no language',
  '```',
  '最后一段，紧跟在代码块之后。',
].join('\n');

const question = '请解释这些：\n\n```ts\nconst q = 1;\n```\n\n- 列表\n\n$x^2$';

beforeAll(async () => {
  writeFileSync(
    join(root, 'index.html'),
    '<!doctype html><html lang="zh-CN"><body><div id="root"></div><script type="module" src="./entry.tsx"></script></body></html>',
  );
  writeFileSync(
    join(root, 'entry.css'),
    [
      `@import ${JSON.stringify(join(pageDir, 'styles.css'))};`,
      `@source ${JSON.stringify(join(pageDir, 'shared'))};`,
      `@source ${JSON.stringify(join(pageDir, 'chat'))};`,
      `@source ${JSON.stringify(join(root, 'entry.tsx'))};`,
      '',
    ].join('\n'),
  );
  const markdown = (name: string) => JSON.stringify(join(pageDir, 'shared', 'markdown', name));
  // The bubbles as the message list draws them, a question above the reply.
  writeFileSync(
    join(root, 'entry.tsx'),
    `import { render } from 'preact';
     import './entry.css';
     import { MarkdownView, loadMarkdownRenderer } from ${markdown('MarkdownView.tsx')};
     import { loadTypesetter } from ${markdown('Formula.tsx')};
     import { loadDiagramDrawer } from ${markdown('Diagram.tsx')};
     import { loadGrammar } from ${markdown('highlight.ts')};
     const bubble = (question: boolean, text: string) => (
       <div class={'chat ' + (question ? 'chat-end' : 'chat-start')}>
         <div class={'chat-bubble max-w-[90%] ' + (question ? 'chat-bubble-primary' : 'bg-base-200 text-base-content')}>
           <div class={'scrollbar-primary max-w-full overflow-x-auto leading-7 ' + (question ? '[&_p]:whitespace-pre-wrap' : '')}>
             <MarkdownView content={text} htmlAsText={question} />
           </div>
         </div>
       </div>
     );
     (window as any).show = async (question: string, reply: string) => {
       await Promise.all([loadMarkdownRenderer(), loadTypesetter(), loadDiagramDrawer()]);
       for (const language of ['ts', 'python', 'js', 'bash', 'mermaid']) await loadGrammar(language);
       render(
         <div class="flex flex-col gap-3 p-4">{bubble(true, question)}{bubble(false, reply)}</div>,
         document.getElementById('root')!,
       );
     };`,
  );
  ({ address, close: closeServer } = await buildAndServe(root));
  browser = await launchChromium();
}, 180_000);
afterAll(async () => {
  await browser?.close();
  await closeServer?.();
  rmSync(root, { recursive: true, force: true });
});

/** The conversation drawn at `width` in `theme`, formulas typeset, the diagram drawn, fonts loaded. */
async function conversation(theme: string, width: number): Promise<Page> {
  const context = await browser.newContext({ viewport: { width, height: 800 } });
  const page = await context.newPage();
  await page.goto(address);
  await page.evaluate((name) => document.documentElement.setAttribute('data-theme', name), theme);
  await page.waitForFunction(() => typeof (window as any).show === 'function');
  await page.evaluate(([q, r]) => (window as any).show(q, r), [question, reply]);
  await page.locator('.diagram svg').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.katex').length >= 5);
  await page.evaluate(() => document.fonts.ready);
  return page;
}

/** A screenshot of the whole page with `css` added (none: as it is), after the next frame. */
async function drawnWith(page: Page, css: string | null): Promise<Buffer> {
  await page.evaluate((text) => {
    document.getElementById('test-style')?.remove();
    if (text === null) return;
    const style = document.createElement('style');
    style.id = 'test-style';
    style.textContent = text;
    document.head.append(style);
  }, css);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return page.screenshot({ fullPage: true, animations: 'disabled', caret: 'hide' });
}

const withoutContainment = '* { contain: none !important; content-visibility: visible !important; }';

describe('containment of a reply changes no pixel', () => {
  it.each([
    ['light', 1200],
    ['dark', 1200],
    ['light', 390],
    ['dark', 390],
  ])('%s theme at %i px', async (theme, width) => {
    const page = await conversation(theme, width);
    const withRule = await drawnWith(page, null);
    const withoutRule = await drawnWith(page, withoutContainment);
    const name = `containment-${theme}-${width}`;
    mkdirSync(screenshots, { recursive: true });
    writeFileSync(join(screenshots, `${name}.png`), withRule);
    if (!withRule.equals(withoutRule)) writeFileSync(join(screenshots, `${name}-without.png`), withoutRule);
    expect(withRule.equals(withoutRule), `${name}: see ${name}.png and ${name}-without.png`).toBe(true);
    await page.context().close();
  });

  it('tells a containment that moves pixels: every block contained, margins no longer meet', async () => {
    const page = await conversation('light', 1200);
    const base = await drawnWith(page, withoutContainment);
    const naive = await drawnWith(
      page,
      `${withoutContainment} .markdown-view > * { contain: layout style !important; }`,
    );
    expect(naive.equals(base)).toBe(false);
    await page.context().close();
  });
});
