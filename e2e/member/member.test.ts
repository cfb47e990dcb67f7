// Phone sign-in and the account center in Chromium against the stand-in service serving the page build.
import type { BrowserContext, Page } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { readStream } from '../harness.mjs';
import { browserWithService } from '../page/browser';
import { askAndWait } from './memberPage';

const live = browserWithService(['--offline-pace-ms', '5', '--offline-piece-bytes', '400']);
const { service } = live;
let context: BrowserContext;
let page: Page;

beforeEach(async () => {
  context = await live.browser.newContext({ viewport: { width: 1200, height: 900 } });
  page = await context.newPage();
});
afterEach(() => context.close());

const notice = (text: string) => page.getByRole('status').filter({ hasText: text }).first();
const accountDialog = () => page.getByRole('dialog', { name: '会员账户' });
const loginDialog = () => page.getByRole('dialog', { name: '会员登录' });

describe('phone sign-in', () => {
  it('an anonymous visitor signs in with the code, keeps the conversations, sees the member lines, logs out', async () => {
    const phone = '13800138001';
    await page.goto(`${service.origin}/chat`);
    await page.waitForFunction(() => localStorage.getItem('ts:u:i') !== null);
    const anonymous = JSON.parse(
      (await page.evaluate(() => localStorage.getItem('ts:u:i')))!.split(':').slice(1).join(':'),
    );
    expect(anonymous.phone).toBe('');
    await askAndWait(page, '绑定前的问题');

    // The account dialog shows the anonymous view; "去登录" opens the sign-in dialog over it.
    await page.locator('nav[data-variant=rail]').getByText('账户').click();
    await accountDialog().getByText('未登录，匿名用户').waitFor();
    await accountDialog()
      .getByText(/gpt-3\.5-turbo 模型免费体验，剩余/)
      .waitFor();
    await accountDialog().getByRole('button', { name: '去登录' }).click();
    await loginDialog().waitFor({ state: 'visible' });
    const phoneField = loginDialog().getByPlaceholder('输入手机号');
    await expect.poll(() => phoneField.evaluate((el) => el === document.activeElement)).toBe(true);

    await phoneField.fill(phone);
    await loginDialog().getByText('发送验证码').click();
    await notice('发送成功').waitFor();
    await loginDialog()
      .getByText(/^\d+秒后重发$/)
      .waitFor();
    const code = await service.smsCode(phone);
    const codeField = loginDialog().getByPlaceholder('输入验证码');
    expect(await codeField.getAttribute('inputmode')).toBe('numeric');
    await codeField.fill(code);
    await codeField.press('Enter');
    await notice('登录成功').waitFor();
    await loginDialog().waitFor({ state: 'hidden' });

    // The phone account: its number and the member lines, and the anonymous conversation bound to it.
    await accountDialog().getByText(`会员已登录：${phone}`).waitFor();
    await accountDialog()
      .getByText(/gpt-4 模型按量使用， 剩余/)
      .waitFor();
    expect(await accountDialog().getByRole('button', { name: '去充值' }).isVisible()).toBe(true);
    const user = JSON.parse((await page.evaluate(() => localStorage.getItem('ts:u:i')))!.split(':').slice(1).join(':'));
    expect(user.phone).toBe(phone);
    const token = (await page.evaluate(() => localStorage.getItem('ts:us:tk')))!.split(':')[1];
    const conversations = await service.get('/conversations', token);
    expect(conversations.body.data.map((c: { title: string }) => c.title)).toContain('绑定前的问题');

    await accountDialog().getByRole('button', { name: '退出登录' }).click();
    await accountDialog().getByText('你确定要退出登录吗？').waitFor();
    await accountDialog().getByRole('button', { name: '确认' }).click();
    await notice('已退出登录').waitFor();
    await accountDialog().getByText('未登录，匿名用户').waitFor();
    await accountDialog().getByRole('button', { name: '去登录' }).waitFor();
    await expect
      .poll(async () => (await page.evaluate(() => localStorage.getItem('ts:u:i')))?.includes('"phone":""'))
      .toBe(true);
    expect(await accountDialog().isVisible()).toBe(true);
  });

  it('a wrong code reads "验证码有误" and the visitor stays anonymous', async () => {
    await page.goto(`${service.origin}/chat`);
    await page.waitForFunction(() => localStorage.getItem('ts:u:i') !== null);
    const stored = await page.evaluate(() => localStorage.getItem('ts:us:tk'));
    await page.locator('nav[data-variant=rail]').getByText('账户').click();
    await accountDialog().getByRole('button', { name: '去登录' }).click();
    await loginDialog().getByPlaceholder('输入手机号').fill('13800138002');
    await loginDialog().getByText('发送验证码').click();
    await notice('发送成功').waitFor();
    await loginDialog().getByPlaceholder('输入验证码').fill('000000');
    await loginDialog().getByRole('button', { name: '确认登录' }).click();
    await notice('验证码有误').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('ts:us:tk'))).toBe(stored);
    expect(await loginDialog().isVisible()).toBe(true);
  });
});

describe('member screen', () => {
  it('a narrow viewport reaches the account dialog from "/member"', async () => {
    await page.setViewportSize({ width: 400, height: 800 });
    await page.goto(`${service.origin}/member`);
    await page.getByText('匿名用户').waitFor();
    expect(await page.getByText('未登录').isVisible()).toBe(true);
    await page.getByRole('button', { name: '会员账户' }).click();
    await accountDialog().getByText('未登录，匿名用户').waitFor();
  });
});

describe('the account and the frame at their widths', () => {
  const shots = join(import.meta.dirname, '..', '..', 'test-results', 'screens');
  let visitors = 0;
  /** A fresh account with one gpt-4 question paid by tokens, stored in the page's context. */
  async function accountWithTokenRecord(theme: string) {
    const account = await service.login(`member-layout-${process.pid}-${(visitors += 1)}`);
    const plans = (await service.get('/recharge/cases', account.token, { model: 'gpt-4' })).body.data as {
      id: number;
      fee: number;
      tokens: number;
    }[];
    const plan = plans.find((p) => p.tokens > 0) ?? plans[0];
    const form = await (
      await fetch(`${service.api}/mppay?openid=${account.openid}&caseid=${plan.id}&fee=${plan.fee}`)
    ).text();
    const payment = /name="payment" value="([0-9a-f]+)"/.exec(form)![1];
    await fetch(`${service.api}/mppay`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: `payment=${payment}`,
    });
    const asked = await service.post('/chatweb/text', account.token, {
      content: '一个 gpt-4 问题',
      model: 'gpt-4',
      from: 1,
      accept: 'stream',
    });
    expect(asked.body.code).toBe(0);
    await readStream(`${service.api}/chatapi/stream?token=${asked.body.data.token}`);
    await context.addInitScript(
      ([token, name]) => {
        if (localStorage.getItem('ts:us:tk') === null) localStorage.setItem('ts:us:tk', token);
        localStorage.setItem('ts:theme', `-1:${name}`);
      },
      [`${account.expires_at}:${account.token}`, theme],
    );
  }

  it.each(['light', 'dark'])(
    'in the %s theme at 1200 px the token records show every column and "查看对话" unclipped',
    async (theme) => {
      await accountWithTokenRecord(theme);
      await page.goto(`${service.origin}/chat`);
      await page.waitForFunction(() => localStorage.getItem('ts:u:i') !== null);
      await page.locator('nav button[data-nav="account"]').first().click();
      await accountDialog().getByRole('tab', { name: '消费记录' }).click();
      const link = accountDialog().getByRole('link', { name: '查看对话' });
      await link.waitFor();
      const table = accountDialog().locator('table');
      const fits = await table.evaluate((element) => {
        const scroller = element.parentElement!;
        return scroller.scrollWidth <= scroller.clientWidth;
      });
      expect(fits).toBe(true);
      const [box, linkBox] = [await accountDialog().locator('.modal-box').boundingBox(), await link.boundingBox()];
      expect(linkBox!.x + linkBox!.width).toBeLessThanOrEqual(box!.x + box!.width);
      mkdirSync(shots, { recursive: true });
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(shots, `account-token-records-1200-${theme}.png`) });
    },
  );

  it('a page loaded below 768 px and then widened shows the header and the side panel; narrowed again, it folds the panel away', async () => {
    await page.setViewportSize({ width: 390, height: 800 });
    await page.goto(`${service.origin}/chat`);
    await page.getByRole('textbox', { name: '问题' }).waitFor();
    expect(await page.locator('aside').count()).toBe(0);
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.locator('aside').waitFor();
    // The wide header (the pane's sticky top row) with its model switch.
    const header = page.getByRole('main').locator(':scope > div.sticky');
    await header.getByTestId('model-switch').waitFor();
    expect(await header.getByTestId('model-switch').isVisible()).toBe(true);
    await page.setViewportSize({ width: 390, height: 800 });
    await page.locator('aside').waitFor({ state: 'detached' });
  });

  it.each(['/chat', '/creation'])(
    'at 768 px the side panel buttons of %s keep each label on one line',
    async (path) => {
      await page.setViewportSize({ width: 768, height: 800 });
      await page.goto(`${service.origin}${path}`);
      const buttons = page.locator('aside').last().locator('.border-t button');
      await buttons.first().waitFor();
      const lines = await buttons.evaluateAll((all) =>
        all.map((button) => {
          // A text drawn on one line is one box; a wrapped one is a box per line.
          const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
          let boxes = 0;
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (!node.textContent?.trim()) continue;
            const range = document.createRange();
            range.selectNodeContents(node);
            boxes += range.getClientRects().length;
          }
          return `${button.textContent}: ${boxes}`;
        }),
      );
      expect(lines.length).toBeGreaterThan(0);
      for (const line of lines) expect(line).toMatch(/: 1$/);
    },
  );
});
