// How replies look and how the page holds up while a huge one streams, in Chromium against
// the stand-in service at its default pace.
import type { BrowserContext, Page } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { browserWithService } from '../page/browser';
import { ask, input, lastBubbleText, messages, openChat, waitForReplyEnd } from './chatPage';

const live = browserWithService(['--offline-pace-ms', '30', '--offline-piece-bytes', '24']);
const { service } = live;
const screenshots = join(import.meta.dirname, '..', '..', 'test-results', 'screenshots');
let context: BrowserContext;
let page: Page;
let accounts = 0;

async function openPage(theme = 'light') {
  const account = await service.login(`reply-e2e-${process.pid}-${(accounts += 1)}`);
  context = await live.browser.newContext({ viewport: { width: 1200, height: 900 } });
  await context.addInitScript(
    ([token, themeName]) => {
      if (localStorage.getItem('ts:us:tk') === null) localStorage.setItem('ts:us:tk', token);
      localStorage.setItem('ts:theme', `-1:${themeName}`);
    },
    [`${account.expires_at}:${account.token}`, theme],
  );
  page = await context.newPage();
  await openChat(page, service.origin);
}
afterEach(() => context?.close());

const markdownQuestion = [
  '> 引用的一段话',
  '',
  '- [x] 已完成',
  '- [ ] 未完成',
  '',
  'مرحبا بالعالم، هذه فقرة عربية.',
  '',
  'שלום עולם, זו פסקה בעברית.',
  '',
  'Plain English paragraph.',
  '',
  '正文[^1]',
  '',
  '[^1]: 脚注内容',
].join('\n');

describe('the look of Markdown details', () => {
  it.each(['light', 'dark'])(
    '%s theme: quotes, task lists, footnotes, text direction, the context divider',
    async (theme) => {
      await openPage(theme);
      await ask(page, markdownQuestion);
      await page.getByRole('button', { name: '停止' }).waitFor();
      await waitForReplyEnd(page);
      const reply = messages(page).last();
      await reply.getByRole('button', { name: '开启新的对话上下文' }).click();
      await reply.getByRole('button', { name: '确认' }).click();
      await page.getByTestId('context-start').waitFor();

      // The question bubble renders the Markdown itself; the reply quotes it.
      const seen = await messages(page)
        .first()
        .locator('.markdown-view')
        .evaluate((view) => {
          const style = (element: Element | null) => (element ? getComputedStyle(element) : null);
          const paragraph = (start: string) =>
            [...view.querySelectorAll('p')].find((p) => p.textContent!.startsWith(start)) ?? null;
          const quote = style(view.querySelector('blockquote'));
          return {
            quoteBar: quote && [quote.borderInlineStartStyle, parseFloat(quote.borderInlineStartWidth) >= 2],
            quotePadded: quote && parseFloat(quote.paddingInlineStart) > 0,
            taskMarkers: [...view.querySelectorAll('li.task-list-item')].map((li) => style(li)!.listStyleType),
            checkboxes: view.querySelectorAll('li.task-list-item input[type=checkbox]').length,
            directions: ['مرحبا', 'שלום', 'Plain', '正文'].map((start) => style(paragraph(start))?.direction),
            footnoteHeading: view.querySelector('.footnotes h2')?.textContent,
            footnoteHeadingShown: (view.querySelector('.footnotes h2') as HTMLElement | null)?.offsetHeight ?? 0,
          };
        });
      expect(seen).toEqual({
        quoteBar: ['solid', true],
        quotePadded: true,
        taskMarkers: ['none', 'none'],
        checkboxes: 2,
        directions: ['rtl', 'rtl', 'ltr', 'ltr'],
        footnoteHeading: '脚注',
        footnoteHeadingShown: expect.any(Number),
      });
      expect(seen.footnoteHeadingShown).toBeGreaterThan(0);

      // A right-to-left paragraph inside the reply's quote ends at the quote's right edge.
      const edges = await reply.locator('.markdown-view').evaluate((view) => {
        const quote = view.querySelector('blockquote')!;
        const arabic = [...quote.querySelectorAll('p')].find((p) => p.textContent!.startsWith('مرحبا'))!;
        const range = document.createRange();
        range.selectNodeContents(arabic);
        return [range.getBoundingClientRect().right, quote.getBoundingClientRect().right].map(Math.round);
      });
      expect(edges[0]).toBe(edges[1]);
      const icon = await page.getByTestId('context-start').locator('svg').boundingBox();
      expect([Math.round(icon!.width), Math.round(icon!.height)]).toEqual([14, 14]);

      mkdirSync(screenshots, { recursive: true });
      await page.screenshot({ path: join(screenshots, `markdown-details-${theme}.png`) });
      await messages(page)
        .first()
        .screenshot({ path: join(screenshots, `markdown-details-question-${theme}.png`) });
      await reply
        .locator('blockquote')
        .first()
        .screenshot({ path: join(screenshots, `markdown-details-quote-${theme}.png`) });
    },
  );
});

describe('a reply whose open block is huge', () => {
  it('"停止" stops a reply that quotes a 31 kB question promptly, and the page keeps answering', async () => {
    await openPage();
    // Count the page's long tasks while the reply streams (a figure, printed).
    await page.evaluate(() => {
      const tasks: number[] = [];
      (window as unknown as { longTasks: number[] }).longTasks = tasks;
      new PerformanceObserver((list) => list.getEntries().forEach((entry) => tasks.push(entry.duration))).observe({
        type: 'longtask',
        buffered: false,
      });
    });
    const line = (index: number) => `第 ${index} 行：这是一段很长的问题文字，带有 *强调* 和 \`code\`，继续写下去。`;
    let question = '';
    for (let index = 0; Buffer.byteLength(question) < 31 * 1024 - 200; index += 1) question += `${line(index)}\n`;
    await input(page).fill(question);
    await input(page).press('Enter');
    const stop = page.getByRole('button', { name: '停止' });
    await stop.waitFor();
    // Well into the quoted question: the open block quote is several kilobytes long.
    await page.waitForFunction(
      () =>
        ([...document.querySelectorAll('[data-testid=message] .markdown-view')].at(-1)?.textContent ?? '').length >
        3000,
      null,
      { timeout: 60_000 },
    );
    const clickedAt = Date.now();
    await stop.click({ timeout: 5_000 });
    await stop.waitFor({ state: 'detached', timeout: 5_000 });
    const stoppedMs = Date.now() - clickedAt;
    expect(await input(page).inputValue()).toBe('');

    // Nothing arrives after the stop: the partial reply stays as it was.
    const shown = await lastBubbleText(page);
    await page.waitForTimeout(1000);
    expect(await lastBubbleText(page)).toBe(shown);
    expect(shown.length).toBeLessThan(question.length);

    const longTasks = await page.evaluate(() => (window as unknown as { longTasks: number[] }).longTasks);
    console.log(
      `huge reply: "停止" took effect after ${stoppedMs} ms; long tasks while streaming: ${longTasks.length}, ` +
        `longest ${Math.round(Math.max(0, ...longTasks))} ms, ${Math.round(longTasks.reduce((a, b) => a + b, 0))} ms in all`,
    );
  });
});
