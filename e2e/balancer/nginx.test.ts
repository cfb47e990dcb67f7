// Three service instances on one PostgreSQL database behind Debian's nginx with the load balancer
// configuration the service package ships: the file passes `nginx -t`, calls are spread over the
// instances and answered through nginx, a reply stream goes to the instance its token names (and
// to another one when that instance is gone), and stream events pass through one by one. The
// page, opened in Chromium through nginx, rides out the loss of the instance generating its reply.
import { request } from 'node:http';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { balancerSite, checkSite, startBalancer } from '../balancer.mjs';
import { ask, bubbleTexts, messages, openChat, waitForReplyEnd } from '../chat/chatPage';
import {
  assertPageBuilt,
  distDir,
  freePort,
  launchChromium,
  migrate,
  removeQuietly,
  repoRoot,
  Service,
  tempFolder,
} from '../harness.mjs';
import { clusterUrl, createCluster, createDatabase, postgres, removeCluster, type Cluster } from '../postgres.mjs';

// A slow responder, so that a reply streams for a few seconds in events of its own; the page
// build served by every instance; a reply whose instance is gone taken over after two seconds.
const serviceArgs = [
  '--dev',
  '--verbose',
  '--web-root',
  distDir,
  '--stream-lease-seconds',
  '2',
  '--offline-pace-ms',
  '120',
  '--offline-piece-bytes',
  '16',
  // As the template unit has it; one login code per client address and hour.
  '--trusted-proxy',
  '127.0.0.1',
  '--sms-per-address-hourly',
  '1',
];

let cluster: Cluster | undefined;
let root = '';
const instances: Service[] = [];
let balancer: Awaited<ReturnType<typeof startBalancer>>;

beforeAll(async () => {
  // The run's cluster when the suites run on PostgreSQL, else one of this file's own.
  cluster = postgres ?? (await createCluster());
  const database = clusterUrl(cluster, createDatabase(cluster));
  migrate(database);
  root = tempFolder('corvina-instances-');
  for (let i = 0; i < 3; i++) {
    const service = new Service(root, serviceArgs);
    service.database = database;
    instances.push(service);
  }
  await Promise.all(instances.map((service) => service.start()));
  balancer = await startBalancer(instances.map((service) => service.port));
});
afterAll(async () => {
  await balancer?.stop();
  await Promise.all(instances.map((service) => service.stop()));
  removeQuietly(root);
  if (cluster && cluster !== postgres) removeCluster(cluster);
});

/** How many requests for `path` each instance has logged so far. */
const served = (path: string) =>
  instances.map((service) => service.log.split('\n').filter((line) => line.endsWith(` ${path}`)).length);
const apiThrough = () => `${balancer.origin}/api/tessera`;

/** Signs in through nginx. */
async function signIn(fingerprint: string): Promise<{ token: string; expires_at: number }> {
  const answer = await instances[0].raw(
    'POST',
    `${apiThrough()}/user/login`,
    { 'Content-Type': 'application/json', 'X-Auth-AppId': '2229' },
    JSON.stringify({ platform: 'fingerprint', fingerprint }),
  );
  expect(answer.body.code).toBe(0);
  return answer.body.data;
}
const login = async (fingerprint: string) => (await signIn(fingerprint)).token;

/** A GET of the API through nginx. */
async function getThrough(path: string, token: string) {
  const answer = await instances[0].raw('GET', `${apiThrough()}${path}`, {
    Authorization: `Bearer ${token}`,
    'X-Auth-AppId': '2229',
  });
  expect(answer.body.code).toBe(0);
  return answer.body.data;
}

/**
 * Opens a reply stream through nginx and reads it to its end; each piece is what one read of
 * the socket brought, with the events it completed.
 */
function readChunks(token: string): Promise<{ status: number; type: string; pieces: string[][] }> {
  return new Promise((done, fail) => {
    const asked = request(`${apiThrough()}/chatapi/stream?token=${token}`, (answer) => {
      const pieces: string[][] = [];
      let pending = '';
      answer.setEncoding('utf8');
      answer.on('data', (text: string) => {
        pending += text;
        const blocks = pending.split('\n\n');
        pending = blocks.pop() ?? '';
        pieces.push(
          blocks.flatMap((block) =>
            block
              .split('\n')
              .filter((line) => line.startsWith('data:'))
              .map((line) => line.slice(5).trim()),
          ),
        );
      });
      answer.on('end', () =>
        done({ status: answer.statusCode ?? 0, type: String(answer.headers['content-type']), pieces }),
      );
      answer.on('error', fail);
    });
    asked.on('error', fail);
    asked.end();
  });
}

describe('nginx in front of three instances', () => {
  it('nginx -t accepts the shipped file (listening on a loopback port instead of port 80)', async () => {
    // nginx -t binds the listening address too, and port 80 is root's.
    const check = checkSite(balancerSite([8421, 8422, 8423], await freePort()));
    expect(check.output).toContain('test is successful');
    expect(check.status).toBe(0);
  });

  it('spreads calls over every instance, each answered as the instance answers it', async () => {
    const token = await login(`balancer-spread-${process.pid}`);
    const before = served('/api/tessera/user/info');
    const answers = [];
    for (let i = 0; i < 30; i++)
      answers.push(
        await instances[0].raw('GET', `${apiThrough()}/user/info`, {
          Authorization: `Bearer ${token}`,
          'X-Auth-AppId': '2229',
        }),
      );
    expect(answers.map((answer) => [answer.status, answer.body.code])).toEqual(answers.map(() => [200, 0]));
    const counts = () => served('/api/tessera/user/info').map((count, i) => count - before[i]);
    await expect.poll(() => counts().reduce((sum, count) => sum + count, 0)).toBe(30);
    for (const count of counts()) expect(count).toBeGreaterThanOrEqual(5);
    // The page too, from any instance.
    const page = await fetch(balancer.origin);
    expect(page.status).toBe(200);
  });

  it('routes a stream by its token: the same token to the same instance, another instance once it is gone', async () => {
    const tokens = Array.from({ length: 12 }, (_, i) => `route-${process.pid}-${i}`);
    const instanceOf = async (token: string) => {
      const before = served(`/api/tessera/chatapi/stream`);
      const answer = await readChunks(token);
      // An unknown token still gets an event stream, with one plain-text event.
      expect([answer.status, answer.type]).toEqual([200, 'text/event-stream; charset=utf-8']);
      // The instance's log line may reach us a moment after its answer.
      let hit = -1;
      await expect
        .poll(() => (hit = served(`/api/tessera/chatapi/stream`).findIndex((count, i) => count > before[i])))
        .toBeGreaterThanOrEqual(0);
      return hit;
    };
    const first = [];
    for (const token of tokens) first.push(await instanceOf(token));
    for (const [i, token] of tokens.entries()) expect(await instanceOf(token)).toBe(first[i]);
    expect(new Set(first).size).toBeGreaterThan(1);

    // The instance of the first token dies: its streams go to the others, and stay there.
    const gone = first[0];
    const port = instances[gone].port;
    await instances[gone].kill9();
    try {
      for (const [i, token] of tokens.entries()) {
        if (first[i] !== gone) continue;
        const next = await instanceOf(token);
        expect(next).not.toBe(gone);
        expect(await instanceOf(token)).toBe(next);
      }
      expect(balancer.log()).toMatch(/connect\(\) failed/);
    } finally {
      await instances[gone].start(port);
    }
  });

  it('counts login codes per client address, which nginx names to the instances', async () => {
    let phone = 13700000000;
    const codeFor = (localAddress: string) =>
      new Promise<number>((done, fail) => {
        const body = JSON.stringify({ phone: String(phone++) });
        const asked = request(
          `${apiThrough()}/sms/send-captcha`,
          {
            method: 'POST',
            localAddress,
            headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
          },
          (answer) => {
            let text = '';
            answer.setEncoding('utf8');
            answer.on('data', (piece: string) => (text += piece));
            answer.on('end', () => done(JSON.parse(text).code));
          },
        );
        asked.on('error', fail);
        asked.end(body);
      });
    // One client runs out, whichever instances answer it (each keeps its own count or all share one)...
    const first: number[] = [];
    while (first.at(-1) !== 429 && first.length < instances.length + 1) first.push(await codeFor('127.0.0.2'));
    expect(first.at(-1)).toBe(429);
    // ...while another client still gets its code.
    expect(await codeFor('127.0.0.3')).toBe(0);
  });

  it('passes a reply stream on event by event, unbuffered', async () => {
    // A question goes to the least busy instance, its stream to the instance of its token. Ask
    // until the stream is served, so that this holds also where only the instance that took the
    // question knows its token.
    let stream: Awaited<ReturnType<typeof readChunks>> | undefined;
    for (let attempt = 0; attempt < 30 && !stream; attempt++) {
      const token = await login(`balancer-stream-${process.pid}-${attempt}`);
      const asked = await instances[0].raw(
        'POST',
        `${apiThrough()}/chatapi/text`,
        { 'Content-Type': 'application/json', 'X-Auth-AppId': '2229', Authorization: `Bearer ${token}` },
        JSON.stringify({ content: '一个事件接一个事件', accept: 'stream', from: 1, model: 'gpt-3.5-turbo' }),
      );
      expect(asked.body.code).toBe(0);
      const answer = await readChunks(asked.body.data.token);
      if (answer.pieces.flat().at(-1) === '[DONE]') stream = answer;
    }
    if (!stream) throw new Error('no reply stream was served through nginx');
    const events = stream.pieces.flat();
    expect(events.at(-1)).toBe('[DONE]');
    const replies = events.slice(0, -1).map((data) => JSON.parse(data).content as string);
    expect(replies.length).toBeGreaterThan(10);
    // Each event reached the client in a read of its own (events 120 ms apart; a buffering proxy
    // would hand them over in a few large pieces). The stream location turns buffering off, and
    // the service's answer asks nginx for the same (X-Accel-Buffering).
    const withEvents = stream.pieces.filter((piece) => piece.length > 0);
    expect(withEvents.length).toBeGreaterThan(events.length * 0.6);
    for (let i = 1; i < replies.length; i++) expect(replies[i].startsWith(replies[i - 1])).toBe(true);
  });
});

// The characters of a reply outside ASCII (its words and their punctuation), in order. The page
// renders a growing Markdown text in steps that may take away marks ("|", "#", "```") as a
// construct completes, but never its words: these only grow while the page's text does.
const words = (text: string) => text.replace(/\p{ASCII}/gu, '');

describe('the page in Chromium through nginx', () => {
  let browser: Browser;
  beforeAll(async () => {
    assertPageBuilt();
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
  });

  /** Records in the page every text the last message shows, as it changes. */
  async function recordLastMessage(page: Page) {
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as any).lastMessageTexts = seen;
      const look = () => {
        const views = document.querySelectorAll('[data-testid=message] .markdown-view');
        const text = views[views.length - 1]?.textContent ?? '';
        if (text !== seen[seen.length - 1]) seen.push(text);
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
      look();
    });
  }
  const recorded = (page: Page) => page.evaluate(() => (window as any).lastMessageTexts as string[]);

  it.each([
    [1200, 'light'],
    [390, 'dark'],
  ])(
    'at %i px in "%s": the instance generating the reply is killed mid-reply; the text keeps growing to the whole reply, as stored',
    async (width, theme) => {
      const account = await signIn(`balancer-page-${process.pid}-${width}`);
      const context = await browser.newContext({ viewport: { width, height: 900 } });
      try {
        await context.addInitScript(
          ([token, themeName]) => {
            if (localStorage.getItem('ts:us:tk') === null) localStorage.setItem('ts:us:tk', token);
            localStorage.setItem('ts:theme', `-1:${themeName}`);
          },
          [`${account.expires_at}:${account.token}`, theme],
        );
        const page = await context.newPage();
        // The page and every call it makes go through nginx.
        const origins = new Set<string>();
        page.on('request', (asked) => origins.add(new URL(asked.url()).origin));
        await openChat(page, balancer.origin);
        await recordLastMessage(page);
        const streams = () => served('/api/tessera/chatapi/stream');
        const before = streams();
        const question = `一个实例在回复途中被杀死（${width}）`;
        await ask(page, question);

        // Well into the reply, the instance generating it (the one its stream reached) is killed.
        const start = (texts: string[]) => texts.findIndex((text) => words(text).startsWith('关于你的问题'));
        await expect
          .poll(
            async () => {
              const texts = await recorded(page);
              const first = start(texts);
              return first < 0 ? 0 : texts.length - first;
            },
            { timeout: 60_000 },
          )
          .toBeGreaterThan(10);
        let owner = -1;
        await expect
          .poll(() => (owner = streams().findIndex((count, i) => count > before[i])), { timeout: 10_000 })
          .toBeGreaterThanOrEqual(0);
        const port = instances[owner].port;
        await instances[owner].kill9();
        try {
          const atKill = (await recorded(page)).at(-1)!;
          expect(words(atKill)).not.toMatch(/希望对你有帮助。$/);
          await waitForReplyEnd(page, 90_000);

          const texts = await recorded(page);
          const reply = texts.slice(start(texts));
          // Never shorter, never other than what it showed before: each text goes on from the last.
          for (let i = 1; i < reply.length; i++) expect(words(reply[i]).startsWith(words(reply[i - 1]))).toBe(true);
          const shown = reply.at(-1)!;
          expect(words(shown).length).toBeGreaterThan(words(atKill).length);
          expect(words(shown)).toMatch(/希望对你有帮助。$/);
          // No notice of a broken connection, no mark on the reply.
          expect(await page.getByRole('status').filter({ hasText: '与服务的连接中断' }).count()).toBe(0);
          expect(await messages(page).last().getByText('回复未完成').count()).toBe(0);
          expect((await bubbleTexts(page)).at(-2)).toBe(question);
          await page.screenshot({
            path: join(repoRoot, 'test-results', 'screens', `balancer-instance-lost-${width}-${theme}.png`),
          });

          // Stored whole and not marked, the same as the page showed it; the page shows the same
          // after a reload, from what is stored.
          const [conversation] = await getThrough('/conversations', account.token);
          const stored = await getThrough(`/messages?conversation_id=${conversation.conversation_id}`, account.token);
          expect(stored.map((m: any) => m.from)).toEqual([1, 2]);
          expect(stored[1]).toMatchObject({ content: expect.stringMatching(/希望对你有帮助。$/), interrupted: 0 });
          expect(words(stored[1].content)).toBe(words(shown));
          await page.reload();
          await messages(page).last().getByText('希望对你有帮助。', { exact: false }).waitFor();
          expect((await bubbleTexts(page)).at(-1)).toBe(shown);
          expect([...origins]).toEqual([balancer.origin]);
        } finally {
          await instances[owner].start(port);
        }
      } finally {
        await context.close();
      }
    },
    180_000,
  );
});
