// Recharging in Chromium against the stand-in service serving the page build: a phone-bound
// user buys gpt-4 tokens through the development payment page, reads the balance and asks gpt-4.
import type { BrowserContext, Page } from 'playwright-core';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { browserWithService } from '../page/browser';
import { ask, input, lastBubbleText, openChat, waitForReplyEnd } from '../chat/chatPage';
import { decodeQrPng, paymentSiteAddress, phoneLogin } from './memberPage';

const live = browserWithService(['--offline-pace-ms', '5']);
const { service } = live;
let context: BrowserContext;
let page: Page;
let account: Awaited<ReturnType<typeof phoneLogin>>;

let phones = 0;
beforeEach(async () => {
  account = await phoneLogin(service, `1390000${String(process.pid % 1000).padStart(3, '0')}${(phones += 1)}`);
  context = await live.browser.newContext({ viewport: { width: 1200, height: 900 } });
  await context.addInitScript(
    ([key, value]) => {
      if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
    },
    ['ts:us:tk', `${account.expires_at}:${account.token}`],
  );
  page = await context.newPage();
});
afterEach(() => context.close());

const dialog = (title: string) => page.getByRole('dialog', { name: title });
const notice = (text: string) => page.getByRole('status').filter({ hasText: text }).first();

describe('recharging gpt-4 tokens', () => {
  it('pays through the payment page shown as a QR code, then the balance shows and gpt-4 answers', async () => {
    await openChat(page, service.origin);
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('ts:u:i')!.replace(/^[^:]*:/, '')).phone);

    // gpt-4 without a balance opens the recharge dialog on the tab of the model refused.
    await page.getByTestId('model-switch').first().click();
    await page.getByRole('menuitem', { name: 'gpt-4' }).click();
    await notice('请先充值 gpt-4').waitFor();
    const recharge = dialog('会员充值');
    await recharge.getByRole('tab', { name: 'gpt-4', selected: true }).waitFor();
    await recharge.getByText('gpt-4 按量计费，多次充值可累加 tokens。').waitFor();
    const plans = (await service.get('/recharge/cases', account.token, { model: 'gpt-4' })).body.data as {
      id: number;
      fee: number;
      title: string;
      tip: string;
    }[];
    const proposed = plans.find((plan) => plan.title === '10万 tokens')!;
    await recharge.getByRole('radio', { name: /10万 tokens/, checked: true }).waitFor();
    expect(await recharge.getByText(/^你选择的是/).textContent()).toBe(
      `你选择的是${proposed.tip}，充值完成后请刷新页面。`,
    );
    expect(await recharge.getByRole('radio').allTextContents()).toContain('10万 tokens￥20按量计费，不限时间');

    await recharge.getByRole('button', { name: '确认充值' }).click();
    await recharge.getByText('请微信扫码完成支付').waitFor();
    const code = recharge.getByTestId('payment-qr');
    await code.getByRole('img', { name: '支付二维码' }).waitFor();
    const box = (await code.boundingBox())!;
    expect([box.width, box.height]).toEqual([160, 160]);
    expect(await recharge.getByRole('button', { name: '确认充值' }).count()).toBe(0);

    // What a phone would read from the screen: the build's payment site with this plan.
    const address = decodeQrPng(await code.screenshot());
    expect(address).toBe(
      `${paymentSiteAddress()}/api/tessera/mppay?openid=${account.openid}&caseid=${proposed.id}&fee=${proposed.fee}`,
    );

    // The stand-in's development payment page completes the order.
    const payment = await context.newPage();
    const target = new URL(address!);
    await payment.goto(`${service.origin}${target.pathname}${target.search}`);
    await payment.getByText('这是开发模式下的模拟支付，不会真实扣款。').waitFor();
    expect(await payment.getByText('金额：￥20').count()).toBe(1);
    await payment.getByRole('button', { name: '确认支付' }).click();
    await payment.getByText('支付成功').waitFor();
    await payment.close();

    // "重新选择" gives the cards back with the same plan; "查看余额" hands over to the account dialog.
    await recharge.getByRole('button', { name: '重新选择' }).click();
    await recharge.getByRole('radio', { name: /10万 tokens/, checked: true }).waitFor();
    await recharge.getByRole('button', { name: '查看余额' }).click();
    const accountDialog = dialog('会员账户');
    await accountDialog.getByRole('tab', { name: '账户信息', selected: true }).waitFor();
    await accountDialog.getByText(/gpt-4 模型按量使用， 剩余\s*100000\s*tokens/).waitFor();
    expect(await recharge.isVisible()).toBe(false);
    const balance = (await service.get('/recharge/info', account.token)).body.data;
    expect(balance.gpt4_left_tokens).toBe(100000);

    // The balance the account dialog read is the page's: gpt-4 is accepted and answers.
    await accountDialog.getByRole('button', { name: '关闭' }).click();
    await page.getByTestId('model-switch').first().click();
    await page.getByRole('menuitem', { name: 'gpt-4' }).click();
    await notice('切换模型为：gpt-4').waitFor();
    await ask(page, '你好，gpt-4');
    await waitForReplyEnd(page);
    expect(await lastBubbleText(page)).toContain('你好，gpt-4');
    expect(await input(page).inputValue()).toBe('');
    const records = (await service.get('/recharge/token-records', account.token)).body.data as { model: string }[];
    expect(records.map((record) => record.model)).toEqual(['gpt-4']);
    const after = (await service.get('/recharge/info', account.token)).body.data;
    expect(after.gpt4_left_tokens).toBeLessThan(100000);
  });

  it('an anonymous user is sent to the login dialog and no code is shown', async () => {
    const fresh = await live.browser.newContext({ viewport: { width: 1200, height: 900 } });
    const anonymous = await fresh.newPage();
    await anonymous.goto(`${service.origin}/member`);
    await anonymous.waitForFunction(() => localStorage.getItem('ts:u:i'));
    await anonymous.getByRole('button', { name: '会员充值', exact: true }).click();
    const recharge = anonymous.getByRole('dialog', { name: '会员充值' });
    await recharge.getByRole('radio', { checked: true }).waitFor();
    await recharge.getByRole('button', { name: '确认充值' }).click();
    await anonymous.getByRole('status').filter({ hasText: '请先登录' }).first().waitFor();
    await anonymous.getByRole('dialog', { name: '会员登录' }).waitFor();
    expect(await recharge.getByTestId('payment-qr').count()).toBe(0);
    await fresh.close();
  });
});
