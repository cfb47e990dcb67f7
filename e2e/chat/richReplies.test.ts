// Formulas and diagrams in messages, in Chromium against the stand-in service: typeset with the
// page build's own fonts, drawn in the page's theme, broken ones shown as source with the reason.
import type { BrowserContext, Page } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { browserWithService } from '../page/browser';
import { ask, messages, openChat, waitForReplyEnd } from './chatPage';

const live = browserWithService(['--offline-pace-ms', '5', '--offline-piece-bytes', '64']);
const { service } = live;
const screenshots = join(import.meta.dirname, '..', '..', 'test-results', 'screenshots');
let context: BrowserContext;
let page: Page;
let accounts = 0;
const requested: string[] = [];

async function openPage(theme: string, width = 1200) {
  const account = await service.login(`rich-e2e-${process.pid}-${(accounts += 1)}`);
  context = await live.browser.newContext({ viewport: { width, height: 900 } });
  await context.addInitScript(
    ([token, themeName]) => {
      if (localStorage.getItem('ts:us:tk') === null) localStorage.setItem('ts:us:tk', token);
      localStorage.setItem('ts:theme', `-1:${themeName}`);
    },
    [`${account.expires_at}:${account.token}`, theme],
  );
  page = await context.newPage();
  requested.length = 0;
  page.on('request', (request) => requested.push(request.url()));
  await openChat(page, service.origin);
}
afterEach(() => context?.close());

const question = [
  '勾股定理：$a^2+b^2=c^2$，价格$120，优惠后$30。',
  '',
  '$$',
  '\\int_0^1 x^2\\,dx = \\frac{1}{3}',
  '$$',
  '',
  '坏的公式 $\\frac{1}{$ 留作源码。',
  '',
  '```mermaid',
  'graph TD',
  '  A[开始] --> B{是否继续？}',
  '  B -->|是，继续| C[结束。]',
  '```',
  '',
  '```mermaid',
  'graph TD',
  '  A --> -->',
  '```',
].join('\n');

describe('formulas and diagrams', () => {
  it.each(['light', 'dark'])(
    '%s theme: typeset with the build’s fonts, drawn, broken ones shown as source, switched to source',
    async (theme) => {
      await openPage(theme);
      await ask(page, question);
      await waitForReplyEnd(page);
      // The reply, which quotes the question (the list draws only the messages near the view).
      const bubble = page.locator('[data-testid="message"][data-from="2"]').last().locator('.markdown-view');
      await bubble.locator('.diagram svg').first().waitFor({ timeout: 60_000 });
      await bubble.locator('.diagram-error').waitFor();
      await page.evaluate(() => document.fonts.ready.then(() => undefined));

      const seen = await bubble.evaluate((view) => ({
        inline: view.querySelectorAll('.formula:not(.formula-display) .katex').length,
        display: view.querySelectorAll('.formula-display .katex-display').length,
        prices: [...view.querySelectorAll('p')].some((p) => p.textContent!.includes('价格$120，优惠后$30。')),
        brokenTitle: view.querySelector('.formula-error')?.getAttribute('title') ?? null,
        brokenColour:
          view.querySelector('.formula-error') && getComputedStyle(view.querySelector('.formula-error')!).color,
        katexFont: document.fonts.check('16px KaTeX_Main'),
        diagramTexts: [...view.querySelectorAll('.diagram svg text, .diagram svg tspan')].map((t) => t.textContent),
        foreignObjects: view.querySelectorAll('.diagram svg foreignObject').length,
        diagramError: view.querySelector('.diagram-error')?.textContent ?? null,
        brokenSource: view.querySelectorAll('.diagram-block')[1]?.querySelector('.code-box')?.textContent ?? null,
        svgBackground: getComputedStyle(view.querySelector('.diagram')!).backgroundColor,
      }));
      expect(seen.inline).toBe(1);
      expect(seen.display).toBe(1);
      expect(seen.prices).toBe(true);
      expect(seen.brokenTitle).toMatch(/^KaTeX parse error/);
      expect(seen.katexFont).toBe(true);
      expect(seen.diagramTexts.join(' ')).toContain('是否继续？');
      expect(seen.diagramTexts.join(' ')).toContain('是，继续');
      expect(seen.foreignObjects).toBe(0); // no HTML labels
      expect(seen.diagramError).toMatch(/^图表无法绘制：/);
      expect(seen.brokenSource).toBe('graph TD\n  A --> -->');
      // Fonts come from the page build; nothing is fetched from elsewhere.
      const origin = new URL(service.origin).origin;
      expect(requested.filter((url) => !url.startsWith(origin) && !url.startsWith('data:'))).toEqual([]);
      expect(requested.some((url) => /KaTeX_Main-Regular-[0-9a-f]{8}\.woff2$/.test(url))).toBe(true);

      mkdirSync(screenshots, { recursive: true });
      await bubble.locator('.katex').first().scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(screenshots, `rich-formulas-${theme}.png`) });
      await bubble.locator('.diagram-block').first().scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(screenshots, `rich-diagrams-${theme}.png`) });

      // The switch: the source, then the diagram again.
      const block = bubble.locator('.diagram-block').first();
      await block.getByRole('button', { name: '源码' }).click();
      await expect.poll(() => block.locator('.code-box').textContent()).toContain('A[开始]');
      expect(await block.locator('.diagram').count()).toBe(0);
      await block.getByRole('button', { name: '图表' }).click();
      await block.locator('.diagram svg').waitFor();
    },
    180_000,
  );

  it('a conversation without formulas or diagrams loads neither library', async () => {
    await openPage('light');
    await ask(page, '普通的问题，`code` 和 **粗体**，价格 $5 和 $6。');
    await waitForReplyEnd(page);
    await messages(page).last().locator('.markdown-view strong').first().waitFor();
    expect(requested.filter((url) => /formulaTypeset|diagramDraw|katex|mermaid/i.test(url))).toEqual([]);
  }, 120_000);
});
