// Replies cut short: the client going away, and the service killed with SIGKILL mid-reply; and a
// client that keeps writing while the service is killed and started again, on either engine.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { EventSource } from 'eventsource';
import {
  growingToTheEnd,
  makeService,
  migrate,
  readStream,
  removeQuietly,
  ResumingReader,
  Service,
  sleep,
  tempFolder,
} from '../harness.mjs';
import {
  clusterUrl,
  createCluster,
  createDatabase,
  postgres,
  postgresAvailable,
  postgresBin,
  removeCluster,
} from '../postgres.mjs';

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
  '--stream-resume-ms',
  '400',
]);
beforeAll(() => service.start());
afterAll(() => cleanup());

const streamUrl = (token: string) => `${service.api}/chatapi/stream?token=${token}`;

// One value from the service's database, whichever engine it runs on.
function query(sql: string): string {
  return service.database
    ? execFileSync(join(postgresBin, 'psql'), [service.database, '-tAc', sql], { encoding: 'utf8' })
    : execFileSync('sqlite3', [join(service.dataDir, 'corvina.db'), sql], { encoding: 'utf8' });
}

async function replyOf(token: string, conversation_id: number) {
  const messages = await service.get('/messages', token, { conversation_id });
  return messages.body.data.find((m: any) => m.from === 2);
}

/** A new account asks `content` and reads its reply's stream until three events came, then leaves. */
async function askThenLeave(login: string, content: string) {
  const { token } = await service.login(login);
  const asked = (await service.ask(token, { content })).body.data;
  const reader = new ResumingReader();
  const controller = new AbortController();
  const firstRead = reader.read(streamUrl(asked.token), controller.signal);
  while (reader.parsed.length < 3) await sleep(20);
  controller.abort();
  await firstRead;
  return { token, asked, reader };
}

describe('a reply cut short', () => {
  it('goes on with the reply for a reader that left and comes back in time, to its whole end', async () => {
    const { token, asked, reader } = await askThenLeave('back-in-time', 'left for a moment');
    const seen = reader.parsed.length;
    await reader.read(streamUrl(asked.token));
    expect(reader.parsed.length).toBeGreaterThan(seen);
    expect(growingToTheEnd(reader)).toBe('');
    const last = reader.parsed.at(-1);
    expect(last.content).toMatch(/希望对你有帮助。$/);
    expect(last.interrupted).toBe(0);
    expect(await replyOf(token, asked.conversation_id)).toMatchObject({ content: last.content, interrupted: 0 });
  });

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

  // On PostgreSQL a stopped instance hands its replies over instead (handover.test.ts).
  it.skipIf(Boolean(service.database))(
    'stores the reply so far when stopped with SIGTERM during a stream',
    async () => {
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
    },
  );

  it('gives a reader that comes back after an interrupted reply ended its last event, marked interrupted', async () => {
    const { token, asked, reader } = await askThenLeave('back-after-the-end', 'ends interrupted');
    // Nobody comes back in time: the reply ends as the reader left it.
    const messageId = reader.parsed[0].message_id;
    const state = () => query(`SELECT state FROM reply_streams WHERE reply_id = ${messageId}`).trim();
    while (state() !== '2') await sleep(50);
    const stored = await replyOf(token, asked.conversation_id);
    expect(stored.interrupted).toBe(1);
    expect(stored.content.length).toBeGreaterThan(0);
    // Then a reader that lost the stream after the first event comes back.
    const late = new ResumingReader();
    late.lastId = '1';
    expect(await late.read(streamUrl(asked.token))).toEqual({ status: 200, type: 'text/event-stream; charset=utf-8' });
    expect(late.done).toBe(true);
    const [text, last] = late.parsed;
    expect(text).toMatchObject({ message_id: stored.message_id, content: stored.content });
    expect(text.interrupted).toBeUndefined();
    expect(last).toEqual({ ...text, interrupted: 1 });
    // The last event restates the one before under its number.
    expect(late.events.map((event) => event.id)).toEqual([late.events[0].id, late.events[0].id, expect.any(String)]);
    expect(late.events.at(-1)!.data).toBe('[DONE]');
  });

  it.skipIf(Boolean(service.database))(
    'ends a reply that cannot be stored as it was last saved, marked interrupted, instead of leaving it generating',
    async () => {
      const sql = query;
      const { token } = await service.login('not-stored');
      const asked = (await service.ask(token, { content: 'never stored whole' })).body.data;
      const reader = new ResumingReader();
      const firstRead = reader.read(streamUrl(asked.token));
      let saved: any;
      while (!saved?.content) {
        await sleep(20);
        saved = await replyOf(token, asked.conversation_id);
      }
      // From now on storing a finished reply fails (not for want of the database).
      sql(
        "CREATE TRIGGER refuse_final_reply BEFORE UPDATE OF content ON messages WHEN NEW.complete = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END",
      );
      try {
        await service.stop();
        await firstRead;
        expect(service.log).toMatch(/could not be stored: .*refused/);
        expect(sql(`SELECT state, interrupted FROM reply_streams WHERE reply_id = ${saved.message_id}`).trim()).toBe(
          '2|1',
        );
        await service.start(service.port);
        const reply = await replyOf(token, asked.conversation_id);
        expect(reply.interrupted).toBe(1);
        expect(reply.content.startsWith(saved.content)).toBe(true);
        // A reader coming back finds it ended, not generating.
        const late = new ResumingReader();
        late.lastId = '1';
        await late.read(streamUrl(asked.token));
        expect(late.done).toBe(true);
        expect(late.parsed.at(-1).interrupted).toBe(1);
      } finally {
        sql('DROP TRIGGER refuse_final_reply');
      }
    },
  );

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

// What a writer was told: every app it created (the names it sent, in order, and which of them
// was the last one acknowledged) and every question acknowledged, with the reply when its stream
// reached [DONE].
interface Ledger {
  apps: Map<number, { names: string[]; acknowledged: number }>;
  questions: { conversation_id: number; question_id: number; content: string; reply?: string }[];
  acknowledged: number;
  /** Replies read to [DONE]. */
  replies: number;
}

/**
 * Creates apps, renames them and asks questions (reading each reply), one call after another,
 * until `writing()` says stop; a call the service does not answer (it is down) is tried again
 * with the next write.
 */
async function keepWriting(service: Service, token: string, writer: number, ledger: Ledger, writing: () => boolean) {
  let roid = 0;
  let conversation_id = 0;
  for (let n = 0; writing(); n++) {
    try {
      if (n % 3 === 0 || roid === 0) {
        const name = `app ${writer}.${n}`;
        const answer = await service.post('/role/create', token, { name, prompt: `prompt ${n}`, is_public: 2 });
        if (answer.body.code !== 0) continue;
        roid = answer.body.data.roid;
        ledger.apps.set(roid, { names: [name], acknowledged: 0 });
      } else if (n % 3 === 1) {
        const app = ledger.apps.get(roid)!;
        const name = `renamed ${writer}.${n}`;
        app.names.push(name);
        const answer = await service.post('/role/update', token, { roid, name, prompt: `prompt ${n}`, is_public: 2 });
        if (answer.body.code !== 0) continue;
        app.acknowledged = app.names.indexOf(name);
      } else {
        const content = `question ${writer}.${n}`;
        const answer = await service.ask(token, { content, ...(conversation_id ? { conversation_id } : {}) });
        if (answer.body.code !== 0) continue;
        const asked = answer.body.data;
        conversation_id = asked.conversation_id;
        const question: Ledger['questions'][number] = {
          conversation_id,
          question_id: asked.question_id,
          content,
        };
        ledger.questions.push(question);
        ledger.acknowledged += 1;
        const reader = new ResumingReader();
        await reader.read(`${service.api}/chatapi/stream?token=${asked.token}`);
        if (reader.done) {
          question.reply = reader.parsed.at(-1).content;
          ledger.replies += 1;
        }
        continue;
      }
      ledger.acknowledged += 1;
    } catch {
      // Not answered: the service is down just now.
      await sleep(20);
    }
  }
}

// The same run on each engine: SQLite in the data folder, and PostgreSQL (the run's cluster, or
// one of this file's own).
const engines = [
  {
    engine: 'SQLite in the data folder',
    missing: '',
    database: async () => ({ url: undefined as string | undefined, close() {} }),
  },
  {
    engine: 'PostgreSQL',
    missing: postgresAvailable() ? '' : 'PostgreSQL 15 is not installed (/usr/lib/postgresql/15)',
    database: async () => {
      const cluster = postgres ?? (await createCluster());
      const url = clusterUrl(cluster, createDatabase(cluster));
      migrate(url);
      return {
        url,
        close: () => {
          if (cluster !== postgres) removeCluster(cluster);
        },
      };
    },
  },
];

describe.each(engines)('ten kills under writes on $engine', ({ engine, missing, database }) => {
  it.skipIf(missing !== '')(
    `keeps every write it acknowledged${missing ? ` (skipped: ${missing})` : ''}`,
    async () => {
      const root = tempFolder('corvina-kills-');
      const { url, close } = await database();
      // Replies of about a third of a second, so that a kill often lands in one.
      const service = new Service(root, [
        '--dev',
        '--offline-pace-ms',
        '10',
        '--offline-piece-bytes',
        '40',
        '--free-questions',
        '100000',
        '--max-apps-per-account',
        '100000',
        '--max-streams-per-account',
        '1000',
        '--stream-lease-seconds',
        '2',
      ]);
      service.database = url;
      try {
        await service.start();
        const { token } = await service.login(`kills-${engine}`);
        const ledger: Ledger = { apps: new Map(), questions: [], acknowledged: 0, replies: 0 };
        // Until the writers are well under way again: several writes and a whole reply since.
        const underWay = async () => {
          const [writes, replies] = [ledger.acknowledged, ledger.replies];
          await expect
            .poll(() => ledger.acknowledged > writes + 5 && ledger.replies > replies, { timeout: 60_000, interval: 5 })
            .toBe(true);
        };
        let writing = true;
        const writers = [1, 2, 3].map((writer) => keepWriting(service, token, writer, ledger, () => writing));
        for (let kill = 0; kill < 10; kill++) {
          // Killed with writes in flight.
          await underWay();
          await service.kill9();
          await service.start(service.port);
        }
        await underWay();
        writing = false;
        await Promise.all(writers);

        expect(ledger.apps.size).toBeGreaterThan(10);
        expect(ledger.questions.length).toBeGreaterThan(10);
        // Every app is there, under the last name acknowledged or one sent after it.
        for (const [roid, app] of ledger.apps) {
          const info = await service.get('/role/info', token, { roid });
          expect(info.body.code).toBe(0);
          expect(app.names.slice(app.acknowledged)).toContain(info.body.data.name);
        }
        // Every question is there once, under the id it was given; every reply that reached
        // [DONE] is stored as it was read (one whose store the kill overtook is generated again).
        const conversations = [...new Set(ledger.questions.map((q) => q.conversation_id))];
        const stored = async () => {
          const all = await Promise.all(
            conversations.map(async (conversation_id) => {
              const answer = await service.get('/messages', token, { conversation_id });
              expect(answer.body.code).toBe(0);
              return answer.body.data as any[];
            }),
          );
          return all.flat();
        };
        const messages = await stored();
        for (const question of ledger.questions) {
          const copies = messages.filter((m) => m.from === 1 && m.content === question.content);
          expect(copies.map((m) => [m.message_id, m.conversation_id])).toEqual([
            [question.question_id, question.conversation_id],
          ]);
        }
        const replies = ledger.questions.flatMap((q) => (q.reply === undefined ? [] : [q.reply]));
        expect(replies.length).toBeGreaterThan(10);
        await expect
          .poll(
            async () => {
              const have = new Set((await stored()).filter((m) => m.from === 2).map((m) => m.content));
              return replies.filter((reply) => !have.has(reply));
            },
            { timeout: 30_000, interval: 200 },
          )
          .toEqual([]);
      } finally {
        await service.stop();
        close();
        removeQuietly(root);
      }
    },
    240_000,
  );
});
