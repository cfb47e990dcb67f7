// The OpenAI-compatible backend against a small fake upstream on loopback.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { makeService, readStream } from '../harness.mjs';

const KEY = 'sk-test-0123456789-secret';
const received: Array<{ auth: string | undefined; body: any; url: string | undefined }> = [];
let upstream: Server;
let upstreamPort = 0;

async function readBody(req: IncomingMessage) {
  let text = '';
  for await (const chunk of req) text += chunk;
  return JSON.parse(text);
}

const { service, cleanup } = makeService(['--backend', 'openai', '--verbose', '--upstream-model-gpt35', 'small-model']);

beforeAll(async () => {
  upstream = createServer(async (req, res) => {
    const body = await readBody(req);
    received.push({ auth: req.headers.authorization, body, url: req.url });
    const question: string = body.messages[body.messages.length - 1].content;
    if (question === 'refuse') {
      res.writeHead(500, { 'Content-Type': 'application/json' });
      res.end('{"error":"boom"}');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    const pieces = ['Hello', ', ', 'world', '：你好'];
    for (const piece of pieces) {
      res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: piece } }] })}\n\n`);
      await new Promise((r) => setTimeout(r, 5));
    }
    if (question === 'break') {
      res.destroy();
      return;
    }
    res.end('data: [DONE]\n\n');
  });
  await new Promise<void>((resolve) => upstream.listen(0, '127.0.0.1', resolve));
  upstreamPort = (upstream.address() as AddressInfo).port;
  service.args.push('--upstream-url', `http://127.0.0.1:${upstreamPort}/v1/`);
  service.env.CORVINA_UPSTREAM_KEY = KEY;
  await service.start();
});
afterAll(async () => {
  await cleanup();
  await new Promise((r) => upstream.close(r));
});

describe('the OpenAI-compatible backend', () => {
  it('turns streamed deltas into cumulative events and sends the conversation as context', async () => {
    const { token } = await service.login('upstream');
    const first = await service.ask(token, { content: 'first' });
    const one = await readStream(`${service.api}/chatapi/stream?token=${first.body.data.token}`);
    // The last event repeats the whole reply, saying it was not interrupted.
    expect(one.parsed.map((e) => e.content)).toEqual([
      'Hello',
      'Hello, ',
      'Hello, world',
      'Hello, world：你好',
      'Hello, world：你好',
    ]);
    expect(one.parsed.map((e) => e.interrupted)).toEqual([undefined, undefined, undefined, undefined, 0]);
    expect(one.events[one.events.length - 1]).toBe('[DONE]');

    const second = await service.ask(token, { content: 'second', conversation_id: first.body.data.conversation_id });
    await readStream(`${service.api}/chatapi/stream?token=${second.body.data.token}`);
    const last = received[received.length - 1];
    expect(last.url).toBe('/v1/chat/completions');
    expect(last.auth).toBe(`Bearer ${KEY}`);
    expect(last.body).toMatchObject({ model: 'small-model', stream: true });
    expect(last.body.messages).toEqual([
      { role: 'user', content: 'first' },
      { role: 'assistant', content: 'Hello, world：你好' },
      { role: 'user', content: 'second' },
    ]);
  });

  it('sends an app prompt as the system message', async () => {
    const { token } = await service.login('upstream-run');
    const asked = await service.ask(token, { content: 'input', prompt: 'be a translator' });
    await readStream(`${service.api}/chatapi/stream?token=${asked.body.data.token}`);
    expect(received[received.length - 1].body.messages).toEqual([
      { role: 'system', content: 'be a translator' },
      { role: 'user', content: 'input' },
    ]);
  });

  it('ends a reply cleanly when the upstream fails or breaks off, keeping what came marked as interrupted', async () => {
    const { token } = await service.login('upstream-fail');
    const refused = await service.ask(token, { content: 'refuse' });
    const none = await readStream(`${service.api}/chatapi/stream?token=${refused.body.data.token}`);
    expect(none.events).toEqual(['回复生成失败，请稍后再试']);
    const kept = (await service.get('/messages', token, { conversation_id: refused.body.data.conversation_id })).body
      .data;
    expect(kept.map((m: any) => m.from)).toEqual([1]);
    expect((await service.get('/recharge/info', token)).body.data.left_times).toBe(10);

    const broken = await service.ask(token, { content: 'break' });
    const partial = await readStream(`${service.api}/chatapi/stream?token=${broken.body.data.token}`);
    expect(partial.events[partial.events.length - 1]).toBe('[DONE]');
    const last = partial.parsed[partial.parsed.length - 1];
    expect(last.interrupted).toBe(1);
    expect(last.content).toMatch(/^Hello/);
    const stored = (await service.get('/messages', token, { conversation_id: broken.body.data.conversation_id })).body
      .data;
    expect(stored[1]).toMatchObject({ content: last.content, interrupted: 1 });
    expect(service.log).toMatch(/reply ended early: upstream/);
  });

  it('never writes the key to its log', () => {
    expect(service.log.length).toBeGreaterThan(0);
    expect(service.log).not.toContain(KEY);
  });
});
