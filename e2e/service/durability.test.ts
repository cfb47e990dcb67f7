// Replies cut short: the client going away, and the service killed with SIGKILL mid-reply.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { EventSource } from 'eventsource';
import { growingToTheEnd, makeService, readStream, ResumingReader, sleep } from '../harness.mjs';

// A slow responder (about 250 events of 8 bytes, 40 ms apart) so a reply is surely mid-way.
const { service, cleanup } = makeService([
  '--dev',
  '--offline-pace-ms',
  '40',
  '--offline-piece-bytes',
  '8',
  '--checkpoint-ms',
  '200',
  '--stream-lease-seconds',
  '2',
]);
beforeAll(() => service.start());
afterAll(() => cleanup());

const streamUrl = (token: string) => `${service.api}/chatapi/stream?token=${token}`;

async function replyOf(token: string, conversation_id: number) {
  const messages = await service.get('/messages', token, { conversation_id });
  return messages.body.data.find((m: any) => m.from === 2);
}

describe('a reply cut short', () => {
  it('keeps what was generated when the client goes away mid-reply', async () => {
    const { token } = await service.login('gone');
    const asked = await service.ask(token, { content: 'cut short' });
    const partial = await readStream(streamUrl(asked.body.data.token), 5);
    const seen: string = partial.parsed[4].content;
    // The service notices the closed connection at its next write and stores the reply then.
    let reply: any;
    for (let i = 0; i < 100; i++) {
      await new Promise((r) => setTimeout(r, 20));
      reply = await replyOf(token, asked.body.data.conversation_id);
      if (reply && reply.content.length >= seen.length) break;
    }
    expect(reply.message_id).toBe(partial.parsed[0].message_id);
    expect(reply.content.startsWith(seen)).toBe(true);
    // Well short of the whole reply: generation stopped with the client.
    await new Promise((r) => setTimeout(r, 300));
    const later = await replyOf(token, asked.body.data.conversation_id);
    expect(later.content).toBe(reply.content);
    expect(later.content.length).toBeLessThan(200);
    expect(later.interrupted).toBe(1);
  });

  it('loses no committed message when killed with SIGKILL during a stream', async () => {
    const { token } = await service.login('killed');
    // A finished exchange first.
    const fast = await service.ask(token, { content: 'first question' });
    const conversation_id = fast.body.data.conversation_id;
    const whole = readStream(streamUrl(fast.body.data.token));
    // Then a second question whose reply is streaming when the process dies.
    await whole;
    const before = await service.get('/messages', token, { conversation_id });
    const second = await service.ask(token, { content: 'second question', conversation_id });
    // The client keeps reading while the process dies.
    const received: string[] = [];
    const source = new EventSource(streamUrl(second.body.data.token));
    source.onmessage = (event) => received.push(event.data);
    let checkpointed: any;
    for (let i = 0; i < 200 && !checkpointed?.content; i++) {
      await new Promise((r) => setTimeout(r, 20));
      checkpointed = (await service.get('/messages', token, { conversation_id })).body.data[3];
    }
    expect(checkpointed.content.length).toBeGreaterThan(0);
    await service.kill9();
    await service.start();

    const after = (await service.get('/messages', token, { conversation_id })).body.data;
    expect(after.slice(0, 2)).toEqual(before.body.data);
    expect(after[2]).toMatchObject({ from: 1, content: 'second question', message_id: second.body.data.question_id });
    // The interrupted reply survives up to its last checkpoint.
    expect(after[3].message_id).toBe(checkpointed.message_id);
    expect(after[3].content.startsWith(checkpointed.content)).toBe(true);
    expect(after[3].interrupted).toBe(1);
    expect(after.slice(0, 3).map((m: any) => m.interrupted)).toEqual([0, 0, 0]);
    source.close();
    expect(received.length).toBeGreaterThan(0);
    expect(received).not.toContain('[DONE]');
    expect(JSON.parse(received[0]).message_id).toBe(checkpointed.message_id);
    // The token survives the restart too.
    expect((await service.get('/user/info', token)).body.code).toBe(0);
  });

  it('answers a reader that comes back after a kill and a restart from where the reply stands, to [DONE]', async () => {
    const { token } = await service.login('comes-back');
    const asked = (await service.ask(token, { content: 'across a restart' })).body.data;
    const reader = new ResumingReader();
    const firstRead = reader.read(streamUrl(asked.token));
    // Past a checkpoint or two.
    while (reader.parsed.length < 12) await sleep(20);
    await service.kill9();
    await firstRead;
    const seen = reader.parsed.length;
    await service.start(service.port);
    const again = await reader.read(streamUrl(asked.token));
    expect(again).toEqual({ status: 200, type: 'text/event-stream; charset=utf-8' });
    expect(reader.parsed.length).toBeGreaterThan(seen);
    expect(growingToTheEnd(reader)).toBe('');
    expect(reader.parsed.at(-1).content).toMatch(/希望对你有帮助。$/);
  });

  it('stores the reply so far when stopped with SIGTERM during a stream', async () => {
    const { token } = await service.login('terminated');
    const asked = await service.ask(token, { content: 'stopping' });
    const source = new EventSource(streamUrl(asked.body.data.token));
    const received: string[] = [];
    source.onmessage = (event) => received.push(event.data);
    while (received.length < 3) await new Promise((r) => setTimeout(r, 10));
    await service.stop();
    // The stream ends on SIGTERM with a last reply event saying it was interrupted, then "[DONE]".
    for (let i = 0; i < 200 && !received.includes('[DONE]'); i++) await new Promise((r) => setTimeout(r, 10));
    source.close();
    const done = received.indexOf('[DONE]');
    expect(done).toBeGreaterThan(0);
    const last = JSON.parse(received[done - 1]);
    expect(last.interrupted).toBe(1);
    const seen = last.content;
    await service.start();
    const reply = await replyOf(token, asked.body.data.conversation_id);
    // Checkpoints lag behind the stream; only a save at shutdown surely holds all the client saw.
    expect(reply.content.startsWith(seen)).toBe(true);
    expect(reply.content.length).toBeGreaterThan(0);
    expect(reply.interrupted).toBe(1);
  });

  it('keeps many slow streams open at once while answering other calls', async () => {
    const users = await Promise.all(Array.from({ length: 12 }, (_, i) => service.login(`parallel-${i}`)));
    const asks = await Promise.all(users.map((u) => service.ask(u.token, { content: `parallel ${u.uid}` })));
    const received = asks.map(() => [] as string[]);
    const sources = asks.map((a, i) => {
      const source = new EventSource(streamUrl(a.body.data.token));
      source.onmessage = (event) => received[i].push(event.data);
      return source;
    });
    while (received.some((r) => r.length < 2)) await new Promise((r) => setTimeout(r, 10));
    // Every stream is mid-reply now, and the service still answers.
    expect(received.every((r) => !r.includes('[DONE]'))).toBe(true);
    expect((await service.get('/conversations', users[0].token)).body.code).toBe(0);
    for (const source of sources) source.close();
  });

  it('does not spend a stream token on anything but a GET', async () => {
    const { token } = await service.login('head');
    const asked = await service.ask(token, { content: 'head' });
    const head = await fetch(streamUrl(asked.body.data.token), { method: 'HEAD' });
    expect(head.headers.get('content-type')).not.toContain('event-stream');
    const post = await fetch(streamUrl(asked.body.data.token), { method: 'POST' });
    expect((await post.json()).code).toBe(400);
    const { events } = await readStream(streamUrl(asked.body.data.token));
    expect(events[events.length - 1]).toBe('[DONE]');
  });
});
