// Conversations, messages, asking and the reply stream, read by a standard SSE client.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeService, readStream } from '../harness.mjs';

const { service, cleanup } = makeService();
beforeAll(() => service.start());
afterAll(() => cleanup());

const streamUrl = (token: string, path = '/chatapi/stream') => `${service.api}${path}?token=${token}`;

describe('asking and streaming', () => {
  it('streams a whole reply as cumulative events, the last saying it was not interrupted, ending with [DONE], and stores it', async () => {
    const { token } = await service.login('chat-main');
    const question = '请解释一下 SSE 是什么？\n第二行';
    const asked = await service.ask(token, { content: question });
    expect(asked.body.code).toBe(0);
    expect(asked.body.data.token).toMatch(/^[0-9a-f]{32}$/);

    const { events, parsed: all } = await readStream(streamUrl(asked.body.data.token));
    expect(events[events.length - 1]).toBe('[DONE]');
    // The last event repeats the whole reply with `interrupted`; the ones before grow it.
    const parsed = all.slice(0, -1);
    const final = all[all.length - 1];
    expect(parsed.length).toBeGreaterThanOrEqual(3);
    const first = parsed[0];
    expect(final).toEqual({ ...parsed[parsed.length - 1], interrupted: 0 });
    for (const [i, event] of parsed.entries()) {
      expect(Object.keys(event).sort()).toEqual([
        'accid',
        'content',
        'conversation_id',
        'created_at',
        'message_id',
        'model',
      ]);
      expect(event.message_id).toBe(first.message_id);
      expect(event.conversation_id).toBe(asked.body.data.conversation_id);
      expect(event.model).toBe('gpt-3.5-turbo');
      if (i > 0) expect(event.content.startsWith(parsed[i - 1].content)).toBe(true);
      expect(event.content.length).toBeGreaterThan(i > 0 ? parsed[i - 1].content.length : 0);
    }
    const reply: string = parsed[parsed.length - 1].content;
    expect(reply).toContain('> 请解释一下 SSE 是什么？');
    expect(reply).toContain('> 第二行');
    expect(reply).toMatch(/\n\| 项目 \| 说明 \| 数值 \|\n/);
    expect(reply).toMatch(/\n1\. /);
    expect(reply.match(/```/g)?.length).toBeGreaterThanOrEqual(6);

    const conversations = await service.get('/conversations', token);
    expect(conversations.body.data).toHaveLength(1);
    expect(conversations.body.data[0]).toMatchObject({
      conversation_id: first.conversation_id,
      title: '请解释一下 SSE 是什么？ 第二行',
    });

    const messages = await service.get('/messages', token, { conversation_id: first.conversation_id });
    expect(messages.body.data).toHaveLength(2);
    const [q, r] = messages.body.data;
    expect(q).toMatchObject({
      from: 1,
      content: question,
      model: 'gpt-3.5-turbo',
      is_cut: 0,
      tokens: 0,
      interrupted: 0,
    });
    expect(r).toMatchObject({
      from: 2,
      content: reply,
      message_id: first.message_id,
      accid: first.accid,
      is_cut: 0,
      interrupted: 0,
    });
    expect(q.message_id).toBeLessThan(r.message_id);
  });

  it('continues the named conversation and keeps the list oldest first', async () => {
    const { token } = await service.login('chat-continue');
    const one = await service.ask(token, { content: '第一个问题' });
    const firstStream = await readStream(streamUrl(one.body.data.token));
    const last = firstStream.parsed[firstStream.parsed.length - 1];
    const two = await service.ask(token, {
      content: '第二个问题',
      conversation_id: last.conversation_id,
      message_id: last.message_id,
      accid: last.accid,
    });
    expect(two.body.data.conversation_id).toBe(last.conversation_id);
    await readStream(streamUrl(two.body.data.token));
    const messages = await service.get('/messages', token, { conversation_id: last.conversation_id });
    expect(messages.body.data.map((m: any) => [m.from, m.content.slice(0, 5)])).toEqual([
      [1, '第一个问题'],
      [2, '## 关于'],
      [1, '第二个问题'],
      [2, '## 关于'],
    ]);
    const newer = await service.get('/messages', token, {
      conversation_id: last.conversation_id,
      last_id: last.message_id,
    });
    expect(newer.body.data).toHaveLength(2);
    expect((await service.get('/conversations', token)).body.data).toHaveLength(1);
  });

  it('accepts a stream token once, on either stream path, and never again', async () => {
    const { token } = await service.login('chat-reuse');
    const asked = await service.ask(token, { content: 'once' });
    const streamToken = asked.body.data.token;
    const first = await readStream(streamUrl(streamToken, '/chatweb/stream'));
    expect(first.events[first.events.length - 1]).toBe('[DONE]');
    const again = await readStream(streamUrl(streamToken));
    expect(again.events).toEqual(['回复链接已失效，请重新提问']);
    const unknown = await readStream(streamUrl('0'.repeat(32)));
    expect(unknown.events).toEqual(['回复链接已失效，请重新提问']);
  });

  it('lets an unused stream token expire after a minute, giving its free question back', async () => {
    const { token } = await service.login('chat-expiry');
    const asked = await service.ask(token, { content: 'late' });
    const leftTimes = async () => (await service.get('/recharge/info', token)).body.data.left_times;
    // The question holds its free question while its reply may still be streamed.
    expect(await leftTimes()).toBe(9);
    await service.advanceClock(61);
    const late = await readStream(streamUrl(asked.body.data.token));
    expect(late.events).toEqual(['回复链接已失效，请重新提问']);
    // No reply came: the expired token gives the free question back (the upkeep runs each second).
    let left = 0;
    for (let i = 0; i < 60 && left !== 10; i++) {
      left = await leftTimes();
      if (left !== 10) await new Promise((r) => setTimeout(r, 50));
    }
    expect(left).toBe(10);
    // The question stays, without a reply.
    const messages = (await service.get('/messages', token, { conversation_id: asked.body.data.conversation_id })).body
      .data;
    expect(messages.map((m: any) => [m.from, m.content])).toEqual([[1, 'late']]);
  });
});

describe.each([0, 7])('replies paced %i ms apart', (pace) => {
  const paced = makeService(['--dev', '--offline-pace-ms', String(pace), '--offline-piece-bytes', '40']);
  beforeAll(() => paced.service.start());
  afterAll(() => paced.cleanup());

  it('streams two replies at once, each to its end', async () => {
    const { token } = await paced.service.login(`paced-${pace}`);
    const questions = ['第一个问题：什么是 SSE？', 'second question about streams'];
    const replies = await Promise.all(
      questions.map(async (content) => {
        const asked = await paced.service.ask(token, { content });
        expect(asked.body.code).toBe(0);
        return readStream(`${paced.service.api}/chatapi/stream?token=${asked.body.data.token}`);
      }),
    );
    for (const [i, { events, parsed }] of replies.entries()) {
      expect(events[events.length - 1]).toBe('[DONE]');
      expect(parsed.length).toBeGreaterThanOrEqual(3);
      expect(parsed[parsed.length - 1].content).toContain(questions[i]);
    }
  });
});

describe('messages and context starts', () => {
  it('sets and removes a context start on a reply only, and deletes messages and conversations', async () => {
    const { token } = await service.login('chat-cut');
    const asked = await service.ask(token, { content: 'cut here' });
    const { parsed } = await readStream(streamUrl(asked.body.data.token));
    const replyId = parsed[0].message_id;
    const conversation_id = parsed[0].conversation_id;

    expect((await service.post('/message/set-cut-status', token, { message_id: replyId, is_cut: 1 })).body.code).toBe(
      0,
    );
    let messages = (await service.get('/messages', token, { conversation_id, last_id: 0 })).body.data;
    expect(messages.find((m: any) => m.message_id === replyId).is_cut).toBe(1);
    expect((await service.post('/message/set-cut-status', token, { message_id: replyId, is_cut: 0 })).body.code).toBe(
      0,
    );
    messages = (await service.get('/messages', token, { conversation_id })).body.data;
    expect(messages.find((m: any) => m.message_id === replyId).is_cut).toBe(0);

    const questionId = messages.find((m: any) => m.from === 1).message_id;
    const onQuestion = await service.post('/message/set-cut-status', token, { message_id: questionId, is_cut: 1 });
    expect(onQuestion.body.code).toBe(400);

    expect((await service.post('/message/delete', token, { message_id: questionId })).body.code).toBe(0);
    messages = (await service.get('/messages', token, { conversation_id })).body.data;
    expect(messages.map((m: any) => m.message_id)).toEqual([replyId]);
    const deletedAgain = await service.post('/message/delete', token, { message_id: questionId });
    expect(deletedAgain.body).toEqual({ code: 404, message: '消息不存在' });

    expect((await service.post('/conversation/delete', token, { conversation_id })).body.code).toBe(0);
    expect((await service.get('/conversations', token)).body.data).toEqual([]);
    expect((await service.get('/messages', token, { conversation_id })).body).toEqual({
      code: 404,
      message: '会话不存在',
    });
  });

  it('clears every conversation of the caller', async () => {
    const { token } = await service.login('chat-clear');
    for (const content of ['a', 'b']) {
      const asked = await service.ask(token, { content });
      await readStream(streamUrl(asked.body.data.token));
    }
    expect((await service.get('/conversations', token)).body.data).toHaveLength(2);
    const cleared = await service.post('/conversation/clear', token, {});
    expect(cleared.body).toEqual({ code: 0, message: 'ok', data: null });
    expect((await service.get('/conversations', token)).body.data).toEqual([]);
  });

  it('refuses a question in a conversation that does not exist', async () => {
    const { token } = await service.login('chat-missing');
    const answer = await service.ask(token, { content: 'x', conversation_id: 999999 });
    expect(answer.body).toEqual({ code: 404, message: '会话不存在' });
  });

  // The page counts the same way before sending (questionLimit.ts): UTF-8 bytes, 32 KiB.
  it.each([
    ['32768 letters', 'a'.repeat(32_768), 0],
    ['32769 letters', 'a'.repeat(32_769), 400],
    ['32768 bytes of Chinese and letters', `${'中'.repeat(10_922)}ab`, 0],
    ['10923 Chinese characters (32769 bytes)', '中'.repeat(10_923), 400],
  ])('a question of %s: code %s', async (_name, content, code) => {
    const { token } = await service.login(`chat-limit-${content.length}-${code}`);
    const answer = await service.ask(token, { content });
    expect(answer.body.code).toBe(code);
    if (code !== 0) expect(answer.body.message).toBe('请求参数有误：content 过长');
  });
});

describe('quota', () => {
  it('counts free questions down and refuses with a no-quota envelope at zero', async () => {
    const { token } = await service.login('quota-free');
    for (let i = 0; i < 10; i++) {
      const asked = await service.ask(token, { content: `q${i}` });
      expect(asked.body.code).toBe(0);
    }
    expect((await service.get('/recharge/info', token)).body.data.left_times).toBe(0);
    const refused = await service.ask(token, { content: 'one more' });
    expect(refused.body).toEqual({ code: 402, message: '无可用额度，请先充值~' });
    // The refused question is not stored.
    const conversations = (await service.get('/conversations', token)).body.data;
    expect(conversations.map((c: any) => c.title)).not.toContain('one more');
  });

  it('refuses gpt-4 without gpt-4 balance on both question paths', async () => {
    const { token } = await service.login('quota-gpt4');
    const web = await service.ask(token, { content: 'x', model: 'gpt-4' }, '/chatweb/text');
    expect(web.body).toEqual({ code: 402, message: 'gpt-4 额度不足，请先充值' });
    const defaulted = await service.post('/chatweb/text', token, { content: 'x' });
    expect(defaulted.body.code).toBe(402);
    expect((await service.get('/recharge/info', token)).body.data.left_times).toBe(10);
  });
});

describe('app runs', () => {
  it('streams a run with a prompt and a role, outside any conversation', async () => {
    const { token } = await service.login('run-main');
    const roles = (await service.get('/roles', token, { type: 'public' })).body.data;
    const roid = roles[0].roid;
    const asked = await service.ask(token, { content: '今天天气真好啊', prompt: '请翻译', roid });
    expect(asked.body.code).toBe(0);
    expect(asked.body.data.content).toBe('');
    const { events, parsed } = await readStream(streamUrl(asked.body.data.token));
    expect(events[events.length - 1]).toBe('[DONE]');
    expect(parsed[0].message_id).toBeGreaterThan(0);
    const reply = parsed[parsed.length - 1].content;
    // The reply follows the app: it names the app and quotes the prompt it was given and the input.
    expect(reply.startsWith(`## ${roles[0].name}\n`)).toBe(true);
    expect(reply).toContain('> 请翻译\n');
    expect(reply).toContain('你的输入是：\n\n> 今天天气真好啊\n');
    expect((await service.get('/conversations', token)).body.data).toEqual([]);
  });

  it('an unsaved app is named as such and follows its own prompt', async () => {
    const { token } = await service.login('run-unsaved');
    const asked = await service.ask(token, { content: '样例输入', prompt: '把输入写成诗' });
    const { parsed } = await readStream(streamUrl(asked.body.data.token));
    const reply = parsed[parsed.length - 1].content;
    expect(reply.startsWith('## 未保存的应用\n')).toBe(true);
    expect(reply).toContain('> 把输入写成诗\n');
    expect(reply).toContain('> 样例输入\n');
  });

  it('runs an unsaved prompt without a role and refuses an unknown role', async () => {
    const { token } = await service.login('run-edge');
    expect((await service.ask(token, { content: 'demo', prompt: 'p' })).body.code).toBe(0);
    expect((await service.ask(token, { content: 'demo', prompt: 'p', roid: 987654 })).body).toEqual({
      code: 404,
      message: '应用不存在',
    });
    expect((await service.ask(token, { content: 'demo', prompt: '' })).body.code).toBe(400);
  });
});
