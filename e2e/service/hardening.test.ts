// The service under hostile input over real sockets: request framing, Host and targets,
// connection caps and deadlines, slow stream readers, stream and SMS caps, hidden files, page
// headers, a damaged database. Every client is on loopback (127.0.0.x) and every limit is set
// low, so each case takes a moment and a few dozen sockets at most.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { connect, type Socket } from 'node:net';
import { request } from 'node:http';
import { openSync, writeSync, closeSync, fstatSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeService, makeWebRoot, readStream, type Service } from '../harness.mjs';
import { engine } from '../postgres.mjs';

// Sends raw bytes and collects everything the service answers until it closes the connection
// (or `waitMs` passes, then the client closes).
function exchange(
  port: number,
  bytes: string | Buffer,
  opts: { localAddress?: string; waitMs?: number } = {},
): Promise<string> {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port, localAddress: opts.localAddress });
    let got = '';
    const timer = setTimeout(() => socket.destroy(), opts.waitMs ?? 5000);
    socket.setEncoding('utf8');
    socket.on('data', (chunk: string) => (got += chunk));
    socket.on('error', () => {});
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(got);
    });
    socket.on('connect', () => socket.write(bytes));
    socket.on('error', reject);
  });
}

// The status and the JSON envelope of the first answer in `raw`.
function firstAnswer(raw: string): { status: number; headers: string; body: any } {
  const end = raw.indexOf('\r\n\r\n');
  const headers = raw.slice(0, end);
  const status = Number(/^HTTP\/1\.[01] (\d{3})/.exec(headers)?.[1]);
  const length = Number(/content-length: *(\d+)/i.exec(headers)?.[1] ?? -1);
  const text = length >= 0 ? raw.slice(end + 4, end + 4 + length) : raw.slice(end + 4);
  let body: any;
  try {
    body = JSON.parse(text);
  } catch {
    body = text;
  }
  return { status, headers, body };
}

function isEnvelope(body: any) {
  return (
    typeof body === 'object' &&
    body !== null &&
    typeof body.code === 'number' &&
    body.code !== 0 &&
    typeof body.message === 'string'
  );
}

// Opens a connection and resolves once it is established.
function open(port: number, localAddress?: string): Promise<Socket> {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port, localAddress }, () => resolve(socket));
    socket.on('error', reject);
  });
}

// Sends `text` one byte every `gapMs` until the service closes the connection; resolves with how
// many bytes went out by then (or Infinity when all of them went out).
function dribble(port: number, text: string, gapMs: number): Promise<number> {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    let sent = 0;
    let timer: NodeJS.Timeout | undefined;
    socket.on('error', () => {});
    socket.on('data', () => {});
    socket.on('close', () => {
      clearInterval(timer);
      resolve(sent < text.length ? sent : Infinity);
    });
    socket.on('connect', () => {
      timer = setInterval(() => {
        if (sent >= text.length) {
          clearInterval(timer);
          socket.destroy();
          return;
        }
        socket.write(text[sent++]);
      }, gapMs);
    });
  });
}

async function waitForLog(service: Service, pattern: RegExp, timeoutMs = 20_000) {
  const start = Date.now();
  while (!pattern.test(service.log)) {
    if (Date.now() - start > timeoutMs) throw new Error(`log never matched ${pattern}: ${service.log.slice(-2000)}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

describe('request framing and addressing', () => {
  const { service, root, cleanup } = makeService(['--dev', '--test-clock']);
  let port = 0;
  beforeAll(async () => {
    service.args.push('--web-root', makeWebRoot(root));
    await service.start();
    port = service.port;
  });
  afterAll(() => cleanup());

  const post = (headers: string, body = '') =>
    `POST /api/tessera/user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n${headers}\r\n${body}`;
  const login = JSON.stringify({ platform: 'fingerprint', fingerprint: 'framing' });

  it.each([
    ['two different lengths', post(`Content-Length: ${login.length}\r\nContent-Length: 5\r\n`, login), 400],
    [
      'a length and chunked transfer',
      post(`Content-Length: ${login.length}\r\nTransfer-Encoding: chunked\r\n`, login),
      400,
    ],
    [
      'chunked transfer alone',
      post('Transfer-Encoding: chunked\r\n', `${login.length.toString(16)}\r\n${login}\r\n0\r\n\r\n`),
      400,
    ],
    ['a length that is no number', post('Content-Length: 1e3\r\n', login), 400],
    ['a body on GET', `GET /api/tessera/apps HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello`, 400],
    ['a folded header line', `GET /api/tessera/apps HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: 1\r\n  folded\r\n\r\n`, 400],
    [
      'a method the service does not serve',
      `PUT /api/tessera/apps HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n`,
      405,
    ],
    ['a body over 1 MiB, announced', post(`Content-Length: ${2 * 1024 * 1024}\r\n`), 413],
    ['a head over the limit', `GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: ${'a'.repeat(70 * 1024)}\r\n\r\n`, 431],
  ])('refuses %s with an envelope and closes', async (_name, bytes, status) => {
    const raw = await exchange(port, bytes);
    const answer = firstAnswer(raw);
    expect(answer.status).toBe(status);
    expect(isEnvelope(answer.body)).toBe(true);
    expect(answer.body.code).toBe(status);
    expect(answer.headers).toMatch(/content-type: application\/json/i);
    // Nothing after the refusal: the bytes behind it were never read as a request.
    expect(raw.match(/HTTP\/1\.1 /g)).toHaveLength(1);
  });

  it('answers a body over 1 MiB sent in full with the 413 envelope', async () => {
    const response = await fetch(`${service.api}/user/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ platform: 'fingerprint', fingerprint: 'x'.repeat(1100 * 1024) }),
    }).catch((error) => error);
    expect(response).toBeInstanceOf(Response);
    expect(response.status).toBe(413);
    expect(await response.json()).toEqual({ code: 413, message: '请求内容过大' });
  });

  it('accepts the same length given twice', async () => {
    const answer = firstAnswer(
      await exchange(
        port,
        post(`Content-Length: ${login.length}\r\nContent-Length: ${login.length}\r\nConnection: close\r\n`, login),
      ),
    );
    expect(answer.status).toBe(200);
    expect(answer.body.code).toBe(0);
  });

  it.each(['/', '/assets/app.js', '/api/tessera/recharge/cases', '/api/tessera/nothing-here'])(
    'answers HEAD %s with the length and no body, so the next answer on the connection is whole',
    async (path) => {
      const get = await fetch(service.origin + path);
      const length = (await get.arrayBuffer()).byteLength;
      const raw = await exchange(
        port,
        `HEAD ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /api/tessera/recharge/cases HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`,
      );
      const headEnd = raw.indexOf('\r\n\r\n');
      expect(raw.slice(0, headEnd)).toMatch(new RegExp(`content-length: ${length}\\r?$`, 'im'));
      // The second answer starts right after the first one's headers.
      expect(raw.slice(headEnd + 4, headEnd + 13)).toBe('HTTP/1.1 ');
      expect(firstAnswer(raw.slice(headEnd + 4)).status).toBe(401);
    },
  );

  it.each([
    ['localhost:80@evil.example', 400],
    ['evil.example', 403],
    ['evil.example:80', 403],
    ['127.0.0.1.evil.example', 403],
    ['localhost:99999', 400],
    ['localhost:', 400],
    ['[::1]x', 400],
    ['local host', 400],
    ['localhost/path', 400],
  ])('refuses Host: %s', async (host, status) => {
    const answer = firstAnswer(
      await exchange(port, `GET /api/tessera/recharge/cases HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`),
    );
    expect(answer.status).toBe(status);
    expect(isEnvelope(answer.body)).toBe(true);
  });

  it('refuses two Host headers', async () => {
    const answer = firstAnswer(
      await exchange(port, `GET /api/tessera/apps HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n`),
    );
    expect(answer.status).toBe(400);
    expect(isEnvelope(answer.body)).toBe(true);
  });

  it.each(['localhost', `127.0.0.1:${8433}`, 'LOCALHOST:1', '[::1]:1'])('accepts Host: %s', async (host) => {
    const answer = firstAnswer(
      await exchange(port, `GET /api/tessera/recharge/cases HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`),
    );
    expect(answer.status).toBe(401); // through to the API, which wants a sign-in
  });

  it.each([
    ['http://evil.example/api/tessera/recharge/cases', '127.0.0.1', 403],
    ['//evil.example/api/tessera/recharge/cases', '127.0.0.1', 403],
    ['http://localhost:1/api/tessera/recharge/cases', '127.0.0.1:1', 403],
    ['http://user@127.0.0.1/api/tessera/recharge/cases', '127.0.0.1', 400],
  ])('refuses the absolute target %s', async (target, host, status) => {
    const answer = firstAnswer(
      await exchange(port, `GET ${target} HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`),
    );
    expect(answer.status).toBe(status);
    expect(isEnvelope(answer.body)).toBe(true);
  });

  it('serves an absolute target naming the service itself', async () => {
    const host = `127.0.0.1:${port}`;
    const answer = firstAnswer(
      await exchange(
        port,
        `GET http://${host}/api/tessera/recharge/cases HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`,
      ),
    );
    expect(answer.status).toBe(401);
  });
});

describe('connection caps and deadlines', () => {
  const { service, cleanup } = makeService([
    '--dev',
    '--header-timeout-ms',
    '400',
    '--body-timeout-ms',
    '400',
    '--max-connections-per-address',
    '5',
  ]);
  const sockets: Socket[] = [];
  beforeAll(() => service.start());
  afterEach(() => {
    for (const socket of sockets.splice(0)) socket.destroy();
  });
  afterAll(() => cleanup());

  it('closes a client that sends its request head one byte at a time', async () => {
    // 100 ms a byte keeps any idle time-out from firing; only a deadline for the whole head ends it.
    const head = `GET /api/tessera/apps HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ${'a'.repeat(200)}\r\n\r\n`;
    const sent = await dribble(service.port, head, 100);
    expect(sent).toBeLessThan(40);
    await waitForLog(service, /request head did not arrive within 400 ms/);
  });

  it('closes a client that sends its request body one byte at a time', async () => {
    const body = 'x'.repeat(200);
    const head = `POST /api/tessera/user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n`;
    const socket = await open(service.port);
    sockets.push(socket);
    socket.on('error', () => {});
    socket.write(head);
    let sent = 0;
    const closed = new Promise<void>((resolve) => socket.on('close', () => resolve()));
    const timer = setInterval(() => {
      if (sent < body.length && !socket.destroyed) socket.write(body[sent++]);
    }, 100);
    await closed;
    clearInterval(timer);
    expect(sent).toBeLessThan(40);
    await waitForLog(service, /request body did not arrive within 400 ms/);
  });

  it('keeps at most the per-address cap of connections from one address, and serves others meanwhile', async () => {
    const closedEarly: boolean[] = [];
    for (let i = 0; i < 8; i++) {
      const socket = await open(service.port, '127.0.0.2');
      sockets.push(socket);
      socket.on('error', () => {});
      const index = i;
      closedEarly[index] = false;
      socket.on('close', () => (closedEarly[index] = true));
      socket.on('data', () => {});
    }
    // A call from another address goes through at once.
    expect((await service.call('GET', '/recharge/cases')).status).toBe(401);
    await waitForLog(service, /connections from 127\.0\.0\.2 are over the limit of 5 per address/);
    const start = Date.now();
    while (closedEarly.filter(Boolean).length < 3 && Date.now() - start < 5000)
      await new Promise((r) => setTimeout(r, 20));
    expect(closedEarly.slice(0, 5).every((c) => !c) || closedEarly.filter(Boolean).length >= 3).toBe(true);
    expect(closedEarly.filter(Boolean).length).toBeGreaterThanOrEqual(3);
  });
});

describe('a burst of connections while the service is busy', () => {
  const { service, cleanup } = makeService(['--dev', '--max-connections-per-address', '1000']);
  const sockets: Socket[] = [];
  beforeAll(() => service.start());
  afterAll(async () => {
    service.child?.kill('SIGCONT');
    for (const socket of sockets.splice(0)) socket.destroy();
    await cleanup();
  });

  it('waits in the listen queue, every connection made at once and answered once the service goes on', async () => {
    // Stopped, the service accepts nothing: the kernel completes as many handshakes as the listen
    // queue holds and drops the rest, which a client sends again only after a second. A burst of
    // readers (a thousand reply streams opened at once) meets the same while the loop is busy.
    const burst = 300;
    let connected = 0;
    service.child!.kill('SIGSTOP');
    for (let i = 0; i < burst; i++) {
      const socket = connect({ host: '127.0.0.1', port: service.port }, () => connected++);
      socket.on('error', () => {});
      sockets.push(socket);
    }
    const start = Date.now();
    while (connected < burst && Date.now() - start < 900) await new Promise((r) => setTimeout(r, 20));
    const made = connected;
    service.child!.kill('SIGCONT');
    expect(made).toBe(burst);
    const answers = await Promise.all(
      sockets.map(
        (socket) =>
          new Promise<string>((resolve) => {
            let got = '';
            socket.setEncoding('utf8');
            socket.on('data', (chunk: string) => {
              got += chunk;
              if (got.includes('\r\n\r\n')) resolve(got);
            });
            socket.on('close', () => resolve(got));
            socket.write('GET /api/tessera/recharge/cases HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
          }),
      ),
    );
    expect(answers.map((raw) => firstAnswer(raw).status)).toEqual(Array(burst).fill(401));
  });
});

describe('connections at the descriptor limit', () => {
  // 100 descriptors allow (100 - 64) / 2 = 18 connections; the setting asks for far more.
  const { service, cleanup } = makeService(['--dev', '--max-connections', '100000', '--header-timeout-ms', '1500']);
  const sockets: Socket[] = [];
  beforeAll(async () => {
    service.descriptorLimit = 100;
    await service.start();
  });
  afterAll(async () => {
    for (const socket of sockets.splice(0)) socket.destroy();
    await cleanup();
  });

  it('stops accepting at a cap below the limit without spinning, says so once, and serves again when idle clients are gone', async () => {
    expect(service.log).toMatch(/at most 18 connections/);
    for (let i = 0; i < 40; i++) {
      const socket = await open(service.port, `127.0.0.${3 + (i % 4)}`);
      socket.on('error', () => {});
      socket.on('data', () => {});
      sockets.push(socket);
    }
    await waitForLog(service, /not accepting new connections: the connection limit of 18 is reached/);
    // The idle ones are closed at their head deadline, so a normal call gets its turn.
    const answer = await service.call('GET', '/recharge/cases');
    expect(answer.status).toBe(401);
    expect(service.log).not.toMatch(/Too many open files/);
    expect(service.log.match(/not accepting new connections/g)!.length).toBeLessThanOrEqual(2);
  });
});

describe('reply streams', () => {
  const { service, cleanup } = makeService([
    '--dev',
    '--offline-pace-ms',
    '1',
    '--offline-piece-bytes',
    '8',
    '--stream-backlog-bytes',
    '16384',
    '--stream-stall-ms',
    '500',
  ]);
  beforeAll(() => service.start());
  afterAll(() => cleanup());

  it('drops a reader that does not read, and still generates and stores the whole reply', async () => {
    const { token } = await service.login('slow-reader');
    const question = 'q'.repeat(20_000);
    const asked = await service.ask(token, { content: question });
    expect(asked.body.code).toBe(0);
    const socket = await open(service.port);
    socket.on('error', () => {});
    let received = '';
    socket.setEncoding('utf8');
    socket.write(`GET /api/tessera/chatapi/stream?token=${asked.body.data.token} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
    socket.pause(); // never reads: everything piles up in the kernel and then in the service
    await waitForLog(service, /reply stream dropped: client not reading/);
    const ended = new Promise<void>((resolve) => socket.on('close', () => resolve()));
    socket.on('data', (chunk: string) => (received += chunk));
    socket.resume();
    await ended;
    expect(received).not.toContain('[DONE]');
    // The reply was generated to the end and stored.
    const { conversation_id } = asked.body.data;
    let reply: any;
    for (let i = 0; i < 500; i++) {
      const messages = (await service.get('/messages', token, { conversation_id })).body.data as any[];
      reply = messages.find((m) => m.from === 2);
      if (reply?.content.endsWith('以上就是我的回答，希望对你有帮助。')) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    expect(reply.content).toContain(question);
    expect(reply.content.endsWith('以上就是我的回答，希望对你有帮助。')).toBe(true);
  });
});

describe('a reader that falls behind', () => {
  const { service, cleanup } = makeService(['--dev', '--offline-pace-ms', '1', '--offline-piece-bytes', '8']);
  beforeAll(() => service.start());
  afterAll(() => cleanup());

  it('gets the newest event in place of the ones it had no room for, each whole, to the end of the reply', async () => {
    const { token } = await service.login('behind');
    // Some 25 MB of events in all: far more than the kernel holds for a reader that waits.
    const question = 'q'.repeat(20_000);
    const asked = (await service.ask(token, { content: question })).body.data;
    const socket = await open(service.port);
    socket.on('error', () => {});
    let received = '';
    socket.setEncoding('utf8');
    socket.write(
      `GET /api/tessera/chatapi/stream?token=${asked.token} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`,
    );
    socket.pause();
    // The reader waits until the whole reply is generated and stored, then reads everything.
    let stored: any;
    for (let i = 0; i < 1000 && !stored?.content.endsWith('以上就是我的回答，希望对你有帮助。'); i++) {
      await new Promise((r) => setTimeout(r, 20));
      const messages = (await service.get('/messages', token, { conversation_id: asked.conversation_id })).body.data;
      stored = messages.find((m: any) => m.from === 2);
    }
    expect(stored.content.endsWith('以上就是我的回答，希望对你有帮助。')).toBe(true);
    const ended = new Promise<void>((resolve) => socket.on('end', () => resolve()));
    socket.on('data', (chunk: string) => (received += chunk));
    socket.resume();
    await ended;
    const body = received.slice(received.indexOf('\r\n\r\n') + 4);
    const unchunked = body.replace(/(^|\r\n)[0-9a-f]+\r\n/g, '');
    const events = [...unchunked.matchAll(/(?:id: (\d+)\n)?data: ([^\n]*)\n\n/g)].map((m) => ({
      id: Number(m[1]),
      data: m[2],
    }));
    expect(events.at(-1)!.data).toBe('[DONE]');
    const replies = events.filter((e) => e.data.startsWith('{')).map((e) => ({ id: e.id, ...JSON.parse(e.data) }));
    // Each event whole and holding all before it, the numbers rising, the last one repeated
    // with `interrupted` under its number.
    for (let i = 1; i < replies.length; i++) {
      expect(replies[i].content.startsWith(replies[i - 1].content)).toBe(true);
      expect(replies[i].id).toBeGreaterThanOrEqual(replies[i - 1].id);
    }
    const last = replies.at(-1);
    expect(last).toMatchObject({ content: stored.content, interrupted: 0 });
    // Events it had no room for were folded into later ones: fewer came than were numbered.
    expect(replies.length).toBeLessThan(last.id);
  });
});

// On PostgreSQL a stopped instance hands its replies over instead (handover.test.ts).
describe.skipIf(engine !== 'sqlite')('stopping', () => {
  const { service, cleanup } = makeService(['--dev', '--offline-pace-ms', '50', '--offline-piece-bytes', '8']);
  beforeAll(() => service.start());
  afterAll(() => cleanup());

  it('ends open reply streams properly on SIGTERM and keeps their replies', async () => {
    const { token } = await service.login('stopping');
    const asked = (await service.ask(token, { content: 'a question' })).body.data;
    const socket = await open(service.port);
    let received = '';
    socket.setEncoding('utf8');
    const closed = new Promise<void>((resolve) => socket.on('close', () => resolve()));
    const started = new Promise<void>((resolve) =>
      socket.on('data', (chunk: string) => {
        received += chunk;
        if (received.includes('"message_id"')) resolve();
      }),
    );
    socket.on('error', () => {});
    socket.write(`GET /api/tessera/chatapi/stream?token=${asked.token} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
    await started;
    await service.stop();
    await closed;
    // The last event is the end, and the chunked answer is complete.
    expect(received).toMatch(/data: \[DONE\]\n\n\r\n0\r\n\r\n$/);
    // Before it, the reply's last event: the reply as stored, marked as interrupted.
    const events = [...received.matchAll(/data: (\{[^\n]*\})\n\n/g)].map((m) => JSON.parse(m[1]));
    const last = events[events.length - 1];
    expect(last.interrupted).toBe(1);
    await service.start();
    const messages = (await service.get('/messages', token, { conversation_id: asked.conversation_id })).body.data;
    const reply = messages.find((m: any) => m.from === 2);
    expect(reply.content.length).toBeGreaterThan(0);
    expect(reply).toMatchObject({ content: last.content, interrupted: 1 });
  });
});

// On PostgreSQL other instances may be writing their replies while one starts: what a dead
// instance left is not repaired at start there.
describe.skipIf(engine !== 'sqlite')('after a crash', () => {
  // No checkpoint while the test runs: a kill leaves the reply row exactly as the stream opened it.
  const { service, cleanup } = makeService([
    '--dev',
    '--offline-pace-ms',
    '50',
    '--offline-piece-bytes',
    '8',
    '--checkpoint-ms',
    '3600000',
  ]);
  beforeAll(() => service.start());
  afterAll(() => cleanup());

  it('takes over the reply a kill left once it starts again, and generates it to its end', async () => {
    const { token } = await service.login('crashed');
    const asked = (await service.ask(token, { content: 'a question' })).body.data;
    const holder = new StreamHolder(`${service.api}/chatapi/stream?token=${asked.token}`);
    await holder.firstEvent;
    await service.kill9();
    holder.close();
    await service.start();
    // Nobody reads it; the reply still gets its end, and keeps the free question it took.
    let messages: any[] = [];
    for (let i = 0; i < 300; i++) {
      messages = (await service.get('/messages', token, { conversation_id: asked.conversation_id })).body.data;
      if (messages[1]?.content.endsWith('希望对你有帮助。')) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(messages.map((m) => m.from)).toEqual([1, 2]);
    expect(messages[1].content).toMatch(/^## 关于你的问题[^]*希望对你有帮助。$/);
    expect((await service.get('/recharge/info', token)).body.data.left_times).toBe(9);
  });
});

describe('stream caps', () => {
  // Replies of about twenty seconds, so the open ones stay open while the test runs.
  const { service, cleanup } = makeService([
    '--dev',
    '--offline-pace-ms',
    '50',
    '--offline-piece-bytes',
    '8',
    '--max-streams-per-account',
    '2',
    '--max-streams',
    '3',
    '--stream-resume-ms',
    '200',
  ]);
  beforeAll(() => service.start());
  afterAll(() => cleanup());

  it('caps replies being generated per account and in all, and frees a place when its reader leaves', async () => {
    const streamUrl = (token: string) => `${service.api}/chatapi/stream?token=${token}`;
    const [a, b, c] = await Promise.all(['cap-a', 'cap-b', 'cap-c'].map((name) => service.login(name)));
    const ask = async (token: string) => (await service.ask(token, { content: 'a question' })).body;
    // Three questions asked before any stream opens; the third stream is over the account's cap.
    const tokens = [(await ask(a.token)).data.token, (await ask(a.token)).data.token, (await ask(a.token)).data.token];
    const holders = tokens.slice(0, 2).map((token: string) => new StreamHolder(streamUrl(token)));
    await Promise.all(holders.map((h) => h.firstEvent));
    const third = await readStream(streamUrl(tokens[2]));
    expect(third.events).toEqual(['同时进行的回复过多，请等当前回复结束后再提问']);
    expect(await ask(a.token)).toEqual({ code: 429, message: '同时进行的回复过多，请等当前回复结束后再提问' });
    // A third stream in all, from another account, is the last one the service takes.
    const holderB = new StreamHolder(streamUrl((await ask(b.token)).data.token));
    await holderB.firstEvent;
    expect(await ask(c.token)).toEqual({ code: 429, message: '服务繁忙，请稍后再试' });
    for (const holder of [...holders, holderB]) holder.close();
    let again: any;
    for (let i = 0; i < 100; i++) {
      again = await ask(c.token);
      if (again.code === 0) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    expect(again.code).toBe(0);
    // Of A's ten free questions, the two answered ones are used; the refused ones are not.
    let left = 0;
    for (let i = 0; i < 100 && left !== 8; i++) {
      left = (await service.get('/recharge/info', a.token)).body.data.left_times;
      if (left !== 8) await new Promise((r) => setTimeout(r, 20));
    }
    expect(left).toBe(8);
  });
});

// Keeps a reply stream open until closed.
class StreamHolder {
  firstEvent: Promise<void>;
  private socket!: Socket;
  constructor(url: string) {
    const { port, pathname, search } = new URL(url);
    this.firstEvent = new Promise((resolve, reject) => {
      this.socket = connect({ host: '127.0.0.1', port: Number(port) }, () =>
        this.socket.write(`GET ${pathname}${search} HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n`),
      );
      let got = '';
      this.socket.setEncoding('utf8');
      this.socket.on('data', (chunk: string) => {
        got += chunk;
        if (got.includes('"message_id"')) resolve();
      });
      this.socket.on('error', reject);
    });
  }
  close() {
    this.socket.destroy();
  }
}

describe('apps', () => {
  const { service, cleanup } = makeService(['--dev', '--max-list-items', '3', '--max-apps-per-account', '4']);
  beforeAll(() => service.start());
  afterAll(() => cleanup());

  it('caps the apps of one account and answers the most recent ones of a list', async () => {
    const { token } = await service.login('many-apps');
    const made: number[] = [];
    for (let i = 0; i < 4; i++) {
      const created = await service.post('/role/create', token, { name: `app ${i}`, prompt: 'p', is_public: 1 });
      expect(created.body.code).toBe(0);
      made.push(created.body.data.roid);
    }
    const refused = await service.post('/role/create', token, { name: 'one more', prompt: 'p', is_public: 1 });
    expect(refused.body).toEqual({ code: 403, message: '创建的应用已达上限（4 个）' });
    for (const type of ['public', 'private']) {
      const list = (await service.get('/roles', token, { type })).body.data as any[];
      expect(list.map((r) => r.roid)).toEqual(made.slice(1).reverse());
    }
  });
});

let nextPhone = 13900000000;
/** Asks for a login code for a new phone number from `localAddress`, with `headers` added. */
function sendCode(service: Service, localAddress: string, headers: Record<string, string> = {}): Promise<any> {
  const body = JSON.stringify({ phone: String(nextPhone++) });
  return new Promise((resolve, reject) => {
    const req = request(
      {
        host: '127.0.0.1',
        port: service.port,
        localAddress,
        path: '/api/tessera/sms/send-captcha',
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body), ...headers },
      },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c) => (text += c));
        res.on('end', () => resolve(JSON.parse(text)));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

describe('login codes', () => {
  const { service, cleanup } = makeService([
    '--dev',
    '--test-clock',
    '--sms-per-address-hourly',
    '3',
    '--sms-hourly',
    '5',
  ]);
  beforeAll(() => service.start());
  afterAll(() => cleanup());
  const sendFrom = (localAddress: string) => sendCode(service, localAddress);

  it('caps codes per client address and per hour, whatever the phone numbers', async () => {
    for (let i = 0; i < 3; i++) expect((await sendFrom('127.0.0.2')).code).toBe(0);
    expect(await sendFrom('127.0.0.2')).toEqual({ code: 429, message: '此网络获取验证码过多，请一小时后再试' });
    expect(service.log.match(/SMS code for/g)).toHaveLength(3);
    for (let i = 0; i < 2; i++) expect((await sendFrom('127.0.0.3')).code).toBe(0);
    expect(await sendFrom('127.0.0.4')).toEqual({ code: 429, message: '验证码发送量已达上限，请稍后再试' });
    expect(service.log.match(/SMS code for/g)).toHaveLength(5);
    await service.advanceClock(3601);
    expect((await sendFrom('127.0.0.2')).code).toBe(0);
  });
});

describe('login codes behind a load balancer', () => {
  const { service, cleanup } = makeService(['--dev', '--sms-per-address-hourly', '2', '--trusted-proxy', '127.0.0.5']);
  beforeAll(() => service.start());
  afterAll(() => cleanup());
  const codes = async (localAddress: string, realIp: string | undefined, times: number) => {
    const answers = [];
    for (let i = 0; i < times; i++)
      answers.push((await sendCode(service, localAddress, realIp === undefined ? {} : { 'X-Real-IP': realIp })).code);
    return answers;
  };

  it('counts the client a trusted proxy names in X-Real-IP, and the header from anyone else not at all', async () => {
    expect(await codes('127.0.0.5', '192.0.2.1', 3)).toEqual([0, 0, 429]);
    // Another client behind the same proxy has codes of its own.
    expect(await codes('127.0.0.5', '2001:DB8::1', 2)).toEqual([0, 0]);
    expect(await codes('127.0.0.5', '2001:db8:0::1', 1)).toEqual([429]);
    // From an address that is no trusted proxy, the header changes nothing.
    for (const [i, code] of [0, 0, 429].entries())
      expect(await codes('127.0.0.6', `192.0.2.${10 + i}`, 1)).toEqual([code]);
    // A proxy's call without a usable address counts for the proxy itself.
    expect(await codes('127.0.0.5', 'not an address', 1)).toEqual([0]);
    expect(await codes('127.0.0.5', undefined, 2)).toEqual([0, 429]);
  });
});

describe('the page build', () => {
  const { service, root, cleanup } = makeService(['--dev']);
  beforeAll(async () => {
    const web = makeWebRoot(root);
    writeFileSync(join(web, '.env'), 'SECRET=1');
    mkdirSync(join(web, '.git'));
    writeFileSync(join(web, '.git', 'config'), '[core]');
    writeFileSync(join(web, 'assets', '.hidden.js'), 'secret()');
    service.args.push('--web-root', web);
    await service.start();
  });
  afterAll(() => cleanup());

  it.each(['/.env', '/.git/config', '/assets/.hidden.js', '/%2eenv'])(
    'never serves the hidden file %s',
    async (path) => {
      const answer = firstAnswer(
        await exchange(service.port, `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`),
      );
      expect(answer.status).toBe(404);
      expect(isEnvelope(answer.body)).toBe(true);
    },
  );

  it.each(['/', '/chat/3', '/assets/app.js'])('serves %s with the page headers', async (path) => {
    const response = await fetch(service.origin + path);
    expect(response.status).toBe(200);
    expect(response.headers.get('x-content-type-options')).toBe('nosniff');
    expect(response.headers.get('x-frame-options')).toBe('DENY');
    const policy = response.headers.get('content-security-policy')!;
    expect(policy).toContain("frame-ancestors 'none'");
    expect(policy).toContain("connect-src 'self'");
    expect(policy).toContain("script-src 'self'");
    expect(policy).not.toMatch(/script-src[^;]*unsafe/);
  });

  it('marks API answers as not to be sniffed', async () => {
    const response = await fetch(`${service.api}/recharge/cases`);
    expect(response.headers.get('x-content-type-options')).toBe('nosniff');
  });
});

describe.skipIf(engine !== 'sqlite')('a damaged database', () => {
  const { service, cleanup } = makeService(['--dev']);
  afterAll(() => cleanup());

  it('is refused at start with a clear message', async () => {
    await service.start();
    await service.login('before-damage');
    await service.stop();
    const file = join(service.dataDir, 'corvina.db');
    const fd = openSync(file, 'r+');
    const pageSize = 4096;
    const pages = Math.floor(fstatSync(fd).size / pageSize);
    expect(pages).toBeGreaterThan(3);
    // Scramble a table page in the middle of the file, leaving the header intact.
    writeSync(fd, Buffer.alloc(pageSize, 0x5a), 0, pageSize, pageSize * Math.floor(pages / 2));
    closeSync(fd);
    const failed = await service.start().then(
      () => null,
      (error: Error) => error.message,
    );
    expect(failed).toMatch(/exited with 1/);
    expect(service.log).toMatch(/database .*corvina\.db is damaged/);
    expect(service.log).toMatch(/Restore it from a backup/);
  });
});
