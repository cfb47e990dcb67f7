// "重新生成" and "编辑" in Chromium against the stand-in service: a reply asked for again streams
// in at the end while everything above stays; a question edited goes back to the composer and is
// asked anew in the same conversation; neither acts while a reply streams, nor once the free
// questions are used up.
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { browserWithService } from '../page/browser';
import { ask, bubbleTexts, input, messages, openChat, waitForReplyEnd } from './chatPage';

// Three free questions; replies slow enough (8 bytes every 30 ms) to act while one streams.
const live = browserWithService(['--free-questions', '3', '--offline-pace-ms', '30', '--offline-piece-bytes', '8']);
const { service } = live;
let context: BrowserContext;
let page: Page;
const asked: string[] = [];

beforeAll(async () => {
  const account = await service.login(`regenerate-e2e-${process.pid}`);
  context = await live.browser.newContext({ viewport: { width: 1200, height: 1600 } });
  await context.addInitScript((token) => {
    if (localStorage.getItem('ts:us:tk') === null) localStorage.setItem('ts:us:tk', token);
  }, `${account.expires_at}:${account.token}`);
  page = await context.newPage();
  page.on('request', (request) => {
    if (request.url().includes('/chatweb/text') || request.url().includes('/chatapi/text')) {
      asked.push(request.postData() ?? '');
    }
  });
  await openChat(page, service.origin);
});
afterAll(() => context?.close());

/** Waits until the list holds `count` messages (drawn or outlined: only those near the view are drawn). */
const shownCount = (count: number) =>
  page.waitForFunction((least) => document.querySelectorAll('[data-index]').length >= least, count);
const action = (name: string) => messages(page).getByRole('button', { name });
// Short enough that every message of the conversation stays drawn in the tall view.
const question = `第一问：${'请解释一下。'.repeat(5)}`;

describe('regenerate and edit', () => {
  it('asks the last question again, streaming the new reply at the end and keeping everything above', async () => {
    await ask(page, question);
    await page.getByRole('button', { name: '停止' }).waitFor();
    // While the reply streams, neither entry acts.
    await action('编辑').first().waitFor();
    for (const button of await action('编辑').all()) expect(await button.isDisabled()).toBe(true);
    for (const button of await action('重新生成').all()) expect(await button.isDisabled()).toBe(true);
    await waitForReplyEnd(page);
    const address = page.url();
    expect(address).toMatch(/\/chat\/\d+$/);
    const first = await bubbleTexts(page);
    const firstReply = first.at(-1)!;
    expect(first.slice(-2, -1)).toEqual([question]);

    await action('重新生成').last().click();
    await page.getByRole('button', { name: '停止' }).waitFor();
    await waitForReplyEnd(page);
    expect(await bubbleTexts(page)).toEqual([...first, question, firstReply]);
    expect(asked).toHaveLength(2);
    expect(JSON.parse(asked[1]!)).toMatchObject({ content: question, model: JSON.parse(asked[0]!).model });
    expect(page.url()).toBe(address);

    // The service holds all four: a reload shows them again.
    await page.reload();
    await shownCount(4);
    expect((await bubbleTexts(page)).slice(-4)).toEqual([question, firstReply, question, firstReply]);
  });

  it('"编辑" puts a question into the composer to change and send as a new question in the same conversation', async () => {
    const address = page.url();
    await input(page).fill('还没写完的草稿');
    await action('编辑').first().click();
    expect(await input(page).inputValue()).toBe(question);
    expect(await input(page).evaluate((element) => element === document.activeElement)).toBe(true);
    await input(page).press('End');
    await input(page).pressSequentially('改过');
    await input(page).press('Enter');
    await page.getByRole('button', { name: '停止' }).waitFor();
    await waitForReplyEnd(page);
    const texts = await bubbleTexts(page);
    expect(texts.at(-2)).toBe(`${question}改过`);
    expect(texts.at(-1)).toContain('改过');
    expect(page.url()).toBe(address);
    expect(JSON.parse(asked.at(-1)!)).toMatchObject({ content: `${question}改过` });
  });

  it('with the free questions used up, "重新生成" says so and opens recharge, asking nothing', async () => {
    // The balance the page knows is the one it loaded: after a reload, no question is left.
    await page.reload();
    await shownCount(6);
    const before = asked.length;
    const shown = await bubbleTexts(page);
    await action('重新生成').last().click();
    await page.getByRole('status').filter({ hasText: '无可用额度，请先充值~' }).first().waitFor();
    await page.getByRole('dialog', { name: '会员充值' }).waitFor();
    expect(asked).toHaveLength(before);
    expect(await bubbleTexts(page)).toEqual(shown);
  });
});
