// A rolling restart on a shared database: an instance stopped with SIGTERM hands its replies
// over at once instead of ending them, and their readers carry on through another instance.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { growingToTheEnd, makeService, ResumingReader, Service, sleep } from '../harness.mjs';
import { postgres } from '../postgres.mjs';

describe.skipIf(postgres === null)('an instance stopped on a shared database', () => {
  // A lease far longer than the test: a reply goes on elsewhere only because it was handed over.
  const args = ['--dev', '--offline-pace-ms', '30', '--offline-piece-bytes', '8', '--stream-lease-seconds', '3600'];
  const first = makeService(args);
  const dir = join(first.root, 'data-second');
  mkdirSync(dir);
  const second = new Service(dir, args);
  beforeAll(async () => {
    await first.service.start();
    second.database = first.service.database;
    await second.start();
  });
  afterAll(async () => {
    await second.stop();
    await first.cleanup();
  });
  const streamUrl = (service: Service, token: string) => `${service.api}/chatapi/stream?token=${token}`;

  it('hands a reply over on SIGTERM: its reader goes on through another instance, the text only growing, to [DONE]', async () => {
    const stopped = first.service;
    const { token } = await stopped.login('rolling-restart');
    const asked = (await stopped.ask(token, { content: 'a question across a rolling restart' })).body.data;
    const unread = (await stopped.ask(token, { content: 'a reply nobody reads' })).body.data;
    const reader = new ResumingReader();
    const firstRead = reader.read(streamUrl(stopped, asked.token));
    const other = new ResumingReader();
    const otherRead = other.read(streamUrl(stopped, unread.token));
    while (reader.parsed.length < 5 || other.parsed.length < 1) await sleep(20);
    await stopped.stop();
    await Promise.all([firstRead, otherRead]);
    // Let go without an end, so that the reader comes back.
    expect(reader.done).toBe(false);
    expect(reader.parsed.some((event) => 'interrupted' in event)).toBe(false);
    expect(stopped.log).toMatch(/handed 2 replies over/);
    const seen = reader.parsed.length;
    await reader.read(streamUrl(second, asked.token));
    expect(reader.parsed.length).toBeGreaterThan(seen);
    expect(growingToTheEnd(reader)).toBe('');
    const whole: string = reader.parsed.at(-1).content;
    expect(whole).toMatch(/希望对你有帮助。$/);
    expect(reader.parsed.at(-1).interrupted).toBe(0);
    expect(new Set(reader.parsed.map((event) => event.message_id)).size).toBe(1);
    // The reply nobody came back for is taken over and stored whole too.
    let messages: any[] = [];
    for (let i = 0; i < 200; i++) {
      messages = (await second.get('/messages', token, { conversation_id: unread.conversation_id })).body.data;
      if (messages[1]?.content.endsWith('希望对你有帮助。')) break;
      await sleep(50);
    }
    expect(messages[1]).toMatchObject({ from: 2, interrupted: 0 });
    expect(messages[1].content).toMatch(/希望对你有帮助。$/);
  });
});
