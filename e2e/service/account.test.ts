// SMS codes, phone login with binding, recharge plans, the payment stand-in and gpt-4 charging.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeService, readStream } from '../harness.mjs';

const { service, cleanup } = makeService();
beforeAll(() => service.start());
afterAll(() => cleanup());

let phoneCounter = 0;
const newPhone = () => `1380000${String(1000 + phoneCounter++).padStart(4, '0')}`;

async function phoneLogin(phone: string, extra: Record<string, unknown> = {}, token = '') {
  expect((await service.post('/sms/send-captcha', '', { phone })).body.code).toBe(0);
  const captcha = await service.smsCode(phone);
  return service.call('POST', '/user/login', { platform: 'phone', phone, captcha, ...extra }, token);
}

describe('SMS codes', () => {
  it('refuses a malformed phone number', async () => {
    for (const phone of ['', '12345', '23800001234', '1380000123a', '138000012345']) {
      const answer = await service.post('/sms/send-captcha', '', { phone });
      expect(answer.body.code).toBe(400);
    }
  });

  it('sends at most one code per phone per minute', async () => {
    const phone = newPhone();
    expect((await service.post('/sms/send-captcha', '', { phone })).body).toMatchObject({
      code: 0,
      data: { expires_in: 300 },
    });
    const again = await service.post('/sms/send-captcha', '', { phone });
    expect(again.body).toEqual({ code: 429, message: '发送太频繁，请稍后再试' });
    expect((await service.post('/sms/send-captcha', '', { phone: newPhone() })).body.code).toBe(0);
    await service.advanceClock(60);
    expect((await service.post('/sms/send-captcha', '', { phone })).body.code).toBe(0);
  });

  it('lets a code expire after five minutes', async () => {
    const phone = newPhone();
    await service.post('/sms/send-captcha', '', { phone });
    const captcha = await service.smsCode(phone);
    await service.advanceClock(301);
    const late = await service.call('POST', '/user/login', { platform: 'phone', phone, captcha });
    expect(late.body).toEqual({ code: 409, message: '验证码已过期，请重新获取' });
  });

  it('allows a few wrong attempts, then voids the code', async () => {
    const phone = newPhone();
    await service.post('/sms/send-captcha', '', { phone });
    const captcha = await service.smsCode(phone);
    const wrong = captcha === '000000' ? '111111' : '000000';
    for (let i = 0; i < 5; i++) {
      const answer = await service.call('POST', '/user/login', { platform: 'phone', phone, captcha: wrong });
      expect(answer.body).toEqual({ code: 409, message: '验证码有误' });
    }
    const right = await service.call('POST', '/user/login', { platform: 'phone', phone, captcha });
    expect(right.body.code).toBe(409);
  });

  it('signs in once per code', async () => {
    const phone = newPhone();
    const first = await phoneLogin(phone);
    expect(first.body.code).toBe(0);
    const captcha = await service.smsCode(phone);
    const reused = await service.call('POST', '/user/login', { platform: 'phone', phone, captcha });
    expect(reused.body.code).toBe(409);
  });
});

describe('phone login and binding', () => {
  it('moves the anonymous account to the phone account when the caller holds it', async () => {
    const anonymous = await service.login('bind-me');
    const asked = await service.ask(anonymous.token, { content: 'before binding' });
    await readStream(`${service.api}/chatapi/stream?token=${asked.body.data.token}`);
    await service.post('/role/create', anonymous.token, { name: 'anon app', prompt: 'p' });
    const phone = newPhone();
    const login = await phoneLogin(phone, { bind_openid: anonymous.openid }, anonymous.token);
    expect(login.body.code).toBe(0);
    const { token, expires_at } = login.body.data;
    expect(expires_at).toBeGreaterThan(Date.now() / 1000);

    const user = (await service.get('/user/info', token)).body.data;
    expect(user).toMatchObject({ platform: 'phone', phone });
    expect(user.openid).not.toBe(anonymous.openid);
    const conversations = (await service.get('/conversations', token)).body.data;
    expect(conversations.map((c: any) => c.title)).toEqual(['before binding']);
    expect(
      (await service.get('/messages', token, { conversation_id: conversations[0].conversation_id })).body.data,
    ).toHaveLength(2);
    expect((await service.get('/roles', token, { type: 'private' })).body.data.map((r: any) => r.name)).toEqual([
      'anon app',
    ]);
    expect((await service.get('/recharge/info', token)).body.data.left_times).toBe(9);

    // The anonymous session ends with the move; the visitor id signs in to an emptied account.
    expect((await service.get('/user/info', anonymous.token)).body.code).toBe(401);
    const again = await service.login('bind-me');
    expect(again.openid).toBe(anonymous.openid);
    expect((await service.get('/conversations', again.token)).body.data).toEqual([]);
    expect((await service.get('/recharge/info', again.token)).body.data.left_times).toBe(0);
  });

  it('does not bind on an openid alone', async () => {
    const victim = await service.login('victim');
    const asked = await service.ask(victim.token, { content: 'private thoughts' });
    expect(asked.body.code).toBe(0);
    const phone = newPhone();
    const login = await phoneLogin(phone, { bind_openid: victim.openid });
    expect(login.body.code).toBe(0);
    expect((await service.get('/conversations', login.body.data.token)).body.data).toEqual([]);
    expect((await service.get('/conversations', victim.token)).body.data).toHaveLength(1);
  });

  it('signs the same phone in to the same account', async () => {
    const phone = newPhone();
    const first = await phoneLogin(phone);
    await service.advanceClock(60);
    const second = await phoneLogin(phone);
    expect(second.body.data.uid).toBe(first.body.data.uid);
  });
});

describe('membership', () => {
  it('lists seeded plans for both models and the client downloads', async () => {
    const { token } = await service.login('plans');
    for (const model of ['gpt-3.5-turbo', 'gpt-4']) {
      const plans = (await service.get('/recharge/cases', token, { model })).body.data;
      expect(plans.length).toBeGreaterThan(0);
      for (const plan of plans) {
        expect(plan).toMatchObject({ model });
        expect(Object.keys(plan)).toEqual(
          expect.arrayContaining(['id', 'title', 'fee', 'intro', 'tip', 'is_selected']),
        );
        expect(Number.isInteger(plan.fee)).toBe(true);
      }
      expect(plans.filter((p: any) => p.is_selected)).toHaveLength(1);
    }
    const downloads = (await service.get('/apps', token)).body.data;
    expect(downloads.map((d: any) => d.name)).toEqual(['linux', 'windows', 'mac']);
    expect(Object.keys(downloads[0]).sort()).toEqual(['download_url', 'intro', 'logo', 'name', 'title', 'version']);
  });

  async function pay(openid: string, plan: any) {
    const page = await fetch(`${service.api}/mppay?openid=${openid}&caseid=${plan.id}&fee=${plan.fee}`);
    expect(page.status).toBe(200);
    const html = await page.text();
    const payment = /name="payment" value="([0-9a-f]+)"/.exec(html)![1];
    const confirm = () =>
      fetch(`${service.api}/mppay`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: `payment=${payment}`,
      });
    const paid = await confirm();
    expect(paid.status).toBe(200);
    expect(await paid.text()).toContain('支付成功');
    // Submitting the same confirmation again pays nothing.
    expect((await confirm()).status).toBe(400);
  }

  it('pays through the stand-in, records the order and credits the balance', async () => {
    const { token, openid } = await service.login('payer');
    const plans = (await service.get('/recharge/cases', token, { model: 'gpt-3.5-turbo' })).body.data;
    const month = plans.find((p: any) => p.days === 30);
    await pay(openid, month);
    const balance = (await service.get('/recharge/info', token)).body.data;
    const now = Math.floor(Date.now() / 1000);
    expect(balance.expire_time).toBeGreaterThan(now + 29 * 86400);
    expect(balance.left_time).toBeGreaterThan(29 * 86400);
    const orders = (await service.get('/recharge/orders', token)).body.data;
    expect(orders).toHaveLength(1);
    expect(orders[0]).toMatchObject({ model: 'gpt-3.5-turbo', fee: month.fee, days: 30, tokens: 0, type: 1 });
    expect(orders[0].orderid).toMatch(/^\d+$/);
    // With a membership, questions no longer use the free ones.
    await service.ask(token, { content: 'member question' });
    expect((await service.get('/recharge/info', token)).body.data.left_times).toBe(10);
  });

  it('refuses a payment link with a wrong fee, plan or account', async () => {
    const { token, openid } = await service.login('bad-payer');
    const plan = (await service.get('/recharge/cases', token, { model: 'gpt-4' })).body.data[0];
    expect((await fetch(`${service.api}/mppay?openid=${openid}&caseid=${plan.id}&fee=1`)).status).toBe(400);
    expect((await fetch(`${service.api}/mppay?openid=${openid}&caseid=99999&fee=${plan.fee}`)).status).toBe(400);
    expect((await fetch(`${service.api}/mppay?openid=nobody&caseid=${plan.id}&fee=${plan.fee}`)).status).toBe(404);
    const page = await (
      await fetch(`${service.api}/mppay?openid=${openid}&caseid=${plan.id}&fee=${plan.fee}&x=<script>`)
    ).text();
    expect(page).not.toContain('<script>');
  });

  it('charges gpt-4 tokens per question, records them, and starts the context after a context start', async () => {
    const { token, openid } = await service.login('gpt4-user');
    const plans = (await service.get('/recharge/cases', token, { model: 'gpt-4' })).body.data;
    const tokensPlan = plans.find((p: any) => p.tokens > 0);
    await pay(openid, tokensPlan);
    expect((await service.get('/recharge/info', token)).body.data.gpt4_left_tokens).toBe(tokensPlan.tokens);

    const first = await service.ask(token, { content: 'gpt-4 question one', model: 'gpt-4' }, '/chatweb/text');
    expect(first.body.code).toBe(0);
    const one = await readStream(`${service.api}/chatapi/stream?token=${first.body.data.token}`);
    expect(one.parsed[0].model).toBe('gpt-4');
    const conversation_id = one.parsed[0].conversation_id;

    const records1 = (await service.get('/recharge/token-records', token)).body.data;
    expect(records1).toHaveLength(1);
    expect(records1[0]).toMatchObject({ model: 'gpt-4', msg_count: 1, conversation_id });
    expect(records1[0].msg_token).toBeGreaterThan(0);
    expect(records1[0].reply_token).toBeGreaterThan(0);
    const spent = records1[0].msg_token + records1[0].reply_token;
    expect((await service.get('/recharge/info', token)).body.data.gpt4_left_tokens).toBe(tokensPlan.tokens - spent);
    const messages = (await service.get('/messages', token, { conversation_id })).body.data;
    expect(messages.map((m: any) => m.tokens)).toEqual([records1[0].msg_token, records1[0].reply_token]);

    const second = await service.ask(token, { content: 'two', model: 'gpt-4', conversation_id }, '/chatweb/text');
    await readStream(`${service.api}/chatweb/stream?token=${second.body.data.token}`);
    expect((await service.get('/recharge/token-records', token)).body.data[0].msg_count).toBe(3);

    const replies = (await service.get('/messages', token, { conversation_id })).body.data.filter(
      (m: any) => m.from === 2,
    );
    await service.post('/message/set-cut-status', token, { message_id: replies[1].message_id, is_cut: 1 });
    const third = await service.ask(token, { content: 'three', model: 'gpt-4', conversation_id }, '/chatweb/text');
    await readStream(`${service.api}/chatapi/stream?token=${third.body.data.token}`);
    expect((await service.get('/recharge/token-records', token)).body.data[0].msg_count).toBe(1);
  });

  it('records and charges the tokens of a gpt-4 app run, prompt included, outside any conversation', async () => {
    const { token, openid } = await service.login('gpt4-runner');
    const plans = (await service.get('/recharge/cases', token, { model: 'gpt-4' })).body.data;
    const tokensPlan = plans.find((p: any) => p.tokens > 0);
    await pay(openid, tokensPlan);
    const roid = (await service.get('/roles', token, { type: 'public' })).body.data[0].roid;
    const asked = await service.ask(
      token,
      { content: '运行的输入', model: 'gpt-4', prompt: '一段提示词', roid },
      '/chatweb/text',
    );
    expect(asked.body.code).toBe(0);
    await readStream(`${service.api}/chatapi/stream?token=${asked.body.data.token}`);

    const records = (await service.get('/recharge/token-records', token)).body.data;
    expect(records).toHaveLength(1);
    // The prompt is one more message sent to the model, and its tokens count.
    expect(records[0]).toMatchObject({ model: 'gpt-4', msg_count: 2, conversation_id: 0 });
    expect(records[0].msg_token).toBe(5 + 5); // "一段提示词" and "运行的输入", one token per character
    expect(records[0].reply_token).toBeGreaterThan(0);
    const spent = records[0].msg_token + records[0].reply_token;
    expect((await service.get('/recharge/info', token)).body.data.gpt4_left_tokens).toBe(tokensPlan.tokens - spent);
    expect((await service.get('/conversations', token)).body.data).toEqual([]);
  });
});

describe('without development mode', () => {
  const production = makeService([]);
  beforeAll(() => production.service.start());
  afterAll(() => production.cleanup());

  it('has no payment stand-in, no SMS sender and no test clock', async () => {
    const { openid } = await production.service.login('prod');
    expect((await fetch(`${production.service.api}/mppay?openid=${openid}&caseid=1&fee=1990`)).status).toBe(404);
    const sms = await production.service.post('/sms/send-captcha', '', { phone: '13800001111' });
    expect(sms.body.code).not.toBe(0);
    expect(production.service.log).not.toMatch(/SMS code/);
    await expect(production.service.advanceClock(10)).rejects.toThrow();
  });
});
