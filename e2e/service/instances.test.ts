// Several instances of the service on one PostgreSQL database: the caps on replies at once and
// on login codes hold across all of them, a payment offered by one is confirmed by another, and
// a reply whose instance is killed goes on through another one.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { EventSource } from 'eventsource';
import { growingToTheEnd, makeService, ResumingReader, Service, sleep } from '../harness.mjs';
import { postgres } from '../postgres.mjs';

// A stream held open: its first event's data, and close().
function holdStream(url: string) {
  const source = new EventSource(url);
  const first = new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no event from ${url}`)), 20_000);
    source.onmessage = (event) => {
      clearTimeout(timer);
      resolve(event.data);
    };
  });
  return { first, close: () => source.close() };
}

describe.skipIf(postgres === null)('instances sharing one database', () => {
  // Replies of about twenty seconds, so the open ones stay open while a test runs.
  const args = [
    '--dev',
    '--offline-pace-ms',
    '50',
    '--offline-piece-bytes',
    '8',
    '--max-streams-per-account',
    '2',
    '--stream-lease-seconds',
    '2',
    '--sms-hourly',
    '4',
  ];
  const first = makeService(args);
  const others = [1, 2].map((i) => {
    const dir = join(first.root, `data-${i}`);
    mkdirSync(dir);
    return new Service(dir, args);
  });
  const all = [first.service, ...others];
  beforeAll(async () => {
    await first.service.start();
    for (const other of others) {
      other.database = first.service.database;
      await other.start();
    }
  });
  afterAll(async () => {
    for (const other of others) await other.stop();
    await first.cleanup();
  });

  const streamUrl = (service: Service, token: string) => `${service.api}/chatapi/stream?token=${token}`;
  const refusedText = '同时进行的回复过多，请等当前回复结束后再提问';

  it('gives one account exactly its cap of replies at once, whichever instances its streams reach', async () => {
    const { token } = await first.service.login('cap-across');
    // Six questions, two through each instance, asked before any stream opens.
    const asked = await Promise.all(
      Array.from({ length: 6 }, (_, i) => all[i % 3].ask(token, { content: `question ${i}` })),
    );
    expect(asked.map((a) => a.body.code)).toEqual([0, 0, 0, 0, 0, 0]);
    // All six streams open at once, each through the next instance.
    const streams = asked.map((a, i) => holdStream(streamUrl(all[(i + 1) % 3], a.body.data.token)));
    const firsts = await Promise.all(streams.map((s) => s.first));
    expect(firsts.filter((data) => data.startsWith('{'))).toHaveLength(2);
    expect(firsts.filter((data) => data === refusedText)).toHaveLength(4);
    // The refused ones gave their free question back at once; the two replies hold theirs.
    expect((await others[1].get('/recharge/info', token)).body.data.left_times).toBe(8);
    // While they run, asking once more is refused on every instance.
    for (const service of all) expect((await service.ask(token, { content: 'more' })).body.code).toBe(429);
    for (const stream of streams) stream.close();
  });

  it('sends one login code per phone and exactly the hourly number in all, asked at once through every instance', async () => {
    const send = (service: Service, phone: string) => service.call('POST', '/sms/send-captcha', { phone });
    const codesSent = () => all.reduce((n, service) => n + (service.log.match(/SMS code for/g)?.length ?? 0), 0);
    const samePhone = await Promise.all(Array.from({ length: 6 }, (_, i) => send(all[i % 3], '13700000000')));
    expect(samePhone.filter((a) => a.body.code === 0)).toHaveLength(1);
    for (const answer of samePhone.filter((a) => a.body.code !== 0))
      expect(answer.body).toEqual({ code: 429, message: '发送太频繁，请稍后再试' });
    const phones = await Promise.all(Array.from({ length: 9 }, (_, i) => send(all[i % 3], `1370000001${i}`)));
    expect(phones.filter((a) => a.body.code === 0)).toHaveLength(3);
    for (const answer of phones.filter((a) => a.body.code !== 0))
      expect(answer.body).toEqual({ code: 429, message: '验证码发送量已达上限，请稍后再试' });
    for (let i = 0; i < 50 && codesSent() < 4; i++) await sleep(20);
    expect(codesSent()).toBe(4);
  });

  it('confirms a payment offered by one instance on another, once', async () => {
    const { token, openid } = await others[0].login('payer-across');
    const plan = (await others[0].get('/recharge/cases', token, { model: 'gpt-4' })).body.data.find(
      (p: any) => p.tokens > 0,
    );
    const page = await fetch(`${others[0].api}/mppay?openid=${openid}&caseid=${plan.id}&fee=${plan.fee}`);
    const payment = /name="payment" value="([0-9a-f]+)"/.exec(await page.text())![1];
    const confirm = (service: Service) =>
      fetch(`${service.api}/mppay`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: `payment=${payment}`,
      });
    const answers = await Promise.all([confirm(first.service), confirm(others[0]), confirm(first.service)]);
    expect(answers.map((a) => a.status).sort()).toEqual([200, 400, 400]);
    expect((await first.service.get('/recharge/info', token)).body.data.gpt4_left_tokens).toBe(plan.tokens);
    expect((await first.service.get('/recharge/orders', token)).body.data).toHaveLength(1);
  });

  it('goes on with a reply on another instance when the one generating it is killed: the text only grows, to [DONE]', async () => {
    const victim = others[1];
    const { token } = await victim.login('moved-reply');
    const question = 'a question whose instance dies';
    const asked = (await victim.ask(token, { content: question })).body.data;
    const reader = new ResumingReader();
    const firstRead = reader.read(streamUrl(victim, asked.token));
    while (reader.parsed.length < 5) await sleep(20);
    await victim.kill9();
    await firstRead;
    const seen = reader.parsed.length;
    expect(reader.retry).toBe(1000);
    // The reader comes back through another instance with the last id it saw. The instance
    // follows the reply until the dead one's lease runs out, then the reply goes on.
    const again = await reader.read(streamUrl(first.service, asked.token));
    expect(again).toEqual({ status: 200, type: 'text/event-stream; charset=utf-8' });
    expect(reader.parsed.length).toBeGreaterThan(seen);
    expect(growingToTheEnd(reader)).toBe('');
    const whole: string = reader.parsed.at(-1).content;
    expect(whole).toMatch(/希望对你有帮助。$/);
    expect(new Set(reader.parsed.map((event) => event.message_id)).size).toBe(1);
    // Stored whole, once; the account's place is free again.
    let messages: any[] = [];
    for (let i = 0; i < 50; i++) {
      messages = (await others[0].get('/messages', token, { conversation_id: asked.conversation_id })).body.data;
      if (messages[1]?.content === whole) break;
      await sleep(50);
    }
    expect(messages.map((m) => [m.from, m.content])).toEqual([
      [1, question],
      [2, whole],
    ]);
    expect((await others[0].ask(token, { content: 'after' })).body.code).toBe(0);
  });
});
