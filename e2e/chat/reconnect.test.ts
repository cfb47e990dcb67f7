// Reply streams that resume, in Chromium. The page talks to the stand-in service through a small
// proxy on loopback that answers the reply stream itself the way a service with resumable
// streams does (events with ids, a `retry:` hint, an answer from where the reply stands to a
// reconnect with `Last-Event-ID`) and drops or starves the connection where a test says so.
import { createServer, request as forward, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { browserWithService } from '../page/browser';
import { ask, bubbleTexts, input, messages, openChat, waitForReplyEnd } from './chatPage';

const live = browserWithService();
const { service } = live;
const shots = join(import.meta.dirname, '..', '..', 'test-results', 'screens');

/** One connection of the reply stream: what the proxy answers, given the request. */
type Connection = (answer: StreamAnswer) => Promise<void> | void;

class StreamAnswer {
  constructor(
    readonly request: IncomingMessage,
    readonly response: ServerResponse,
  ) {
    response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    // Reconnect soon, so that the tests wait little.
    response.write('retry: 300\n\n');
  }
  event(id: string, data: unknown) {
    this.response.write(`id: ${id}\ndata: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`);
  }
  /** The connection breaks off, as when its instance dies. */
  drop() {
    this.request.socket.destroy();
  }
  end() {
    this.response.end();
  }
}

let proxy: Server;
let origin = '';
/** The connections the next stream requests get, in order; a request beyond them is held open, silent. */
let script: Connection[] = [];
/** The Last-Event-ID of every stream request ("" without one). */
let asked: string[] = [];
/** Stream requests beyond the script: held open without a word until the page lets go. */
let silent: { closed: boolean }[] = [];

beforeAll(async () => {
  proxy = createServer((request: IncomingMessage, response: ServerResponse) => {
    if (request.url?.startsWith('/api/tessera/chatapi/stream')) {
      asked.push(String(request.headers['last-event-id'] ?? ''));
      const next = script.shift();
      if (next) {
        void next(new StreamAnswer(request, response));
      } else {
        const held = { closed: false };
        silent.push(held);
        response.once('close', () => (held.closed = true));
        response.writeHead(200, { 'Content-Type': 'text/event-stream' }).flushHeaders();
      }
      return;
    }
    const onward = forward(
      { host: '127.0.0.1', port: service.port, method: request.method, path: request.url, headers: request.headers },
      (answer) => {
        response.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(response);
      },
    );
    onward.on('error', () => response.destroy());
    request.pipe(onward);
  });
  await new Promise<void>((done) => proxy.listen(0, '127.0.0.1', done));
  const address = proxy.address();
  origin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
});
afterAll(async () => {
  proxy.closeAllConnections();
  await new Promise((done) => proxy.close(done));
});

let context: BrowserContext;
let page: Page;
let accounts = 0;
async function openPage(width: number, theme: string) {
  const account = await service.login(`reconnect-e2e-${process.pid}-${(accounts += 1)}`);
  context = await live.browser.newContext({ viewport: { width, height: 900 } });
  await context.addInitScript(
    ([token, themeName]) => {
      if (localStorage.getItem('ts:us:tk') === null) localStorage.setItem('ts:us:tk', token);
      localStorage.setItem('ts:theme', `-1:${themeName}`);
    },
    [`${account.expires_at}:${account.token}`, theme],
  );
  page = await context.newPage();
}
beforeEach(() => {
  script = [];
  asked = [];
  silent = [];
});
afterEach(() => context?.close());

const reply = (content: string) => ({
  message_id: 900001,
  created_at: Math.floor(Date.now() / 1000),
  model: 'gpt-3.5-turbo',
  content,
});
const notice = (text: string) => page.getByRole('status').filter({ hasText: text }).first();
const lastReply = () => messages(page).last();

describe('a reply stream whose events carry ids', () => {
  it.each([
    [1200, 'light'],
    [390, 'dark'],
  ])(
    'at %i px in "%s": rides out a dropped connection, keeps the text and goes on without repeating it',
    async (width, theme) => {
      const first = '第一段：连接断开之前的文字。';
      const whole = `${first}第二段：重新连上之后，服务从回复所到之处接着发。`;
      let resume!: () => void;
      const resumed = new Promise<void>((done) => (resume = done));
      script = [
        (stream) => {
          stream.event('1', reply(first));
          setTimeout(() => stream.drop(), 200);
        },
        async (stream) => {
          await resumed;
          stream.event('2', reply(whole));
          stream.event('3', '[DONE]');
          stream.end();
        },
      ];
      await openPage(width, theme);
      await openChat(page, origin);
      await ask(page, '断线重连');
      await lastReply().getByText(first).waitFor();
      // The browser connects again by itself, naming the last event it got.
      await expect.poll(() => asked, { timeout: 10_000 }).toEqual(['', '1']);
      expect(await page.getByRole('button', { name: '停止' }).isVisible()).toBe(true);
      expect(await input(page).isDisabled()).toBe(true);
      expect((await bubbleTexts(page)).at(-1)).toBe(first);
      await page.screenshot({ path: join(shots, `reply-reconnecting-${width}-${theme}.png`) });

      resume();
      await waitForReplyEnd(page);
      expect((await bubbleTexts(page)).slice(-2)).toEqual(['断线重连', whole]);
      expect(await lastReply().getByText('回复未完成').count()).toBe(0);
      expect(await notice('与服务的连接中断').count()).toBe(0);
      expect(asked).toHaveLength(2);
      await page.screenshot({ path: join(shots, `reply-resumed-${width}-${theme}.png`) });
    },
  );

  it('gives up with the notice after 30 s without an event, keeps the text and closes the connection', async () => {
    script = [
      (stream) => {
        stream.event('1', reply('只到这里'));
        setTimeout(() => stream.drop(), 200);
      },
      // Every later connection is answered and then stays silent.
    ];
    await openPage(1200, 'light');
    await page.clock.install();
    await openChat(page, origin);
    await ask(page, '一直等不到');
    await lastReply().getByText('只到这里').waitFor();
    await expect.poll(() => asked.length, { timeout: 10_000 }).toBe(2);
    await page.clock.fastForward(29_000);
    expect(await page.getByRole('button', { name: '停止' }).isVisible()).toBe(true);
    await page.clock.fastForward(1_000);
    await notice('与服务的连接中断，回复未完成').waitFor();
    await waitForReplyEnd(page, 5_000);
    expect((await bubbleTexts(page)).at(-1)).toBe('只到这里');
    await lastReply().getByText('回复未完成').waitFor();
    expect(await input(page).inputValue()).toBe('');
    // The page let go of the silent connection and asks for no other.
    await expect.poll(() => silent.map((held) => held.closed), { timeout: 20_000 }).toEqual([true]);
    expect(asked).toHaveLength(2);
  });

  it('a reconnect answered with a plain-text refusal ends the reply with the text it had, not the refusal', async () => {
    script = [
      (stream) => {
        stream.event('1', reply('已经收到的文字'));
        setTimeout(() => stream.drop(), 200);
      },
      (stream) => {
        stream.response.write('data: 回复链接已失效，请重新提问\n\n');
        stream.end();
      },
    ];
    await openPage(1200, 'light');
    await openChat(page, origin);
    await ask(page, '过期的链接');
    await notice('与服务的连接中断，回复未完成').waitFor();
    await waitForReplyEnd(page, 10_000);
    expect((await bubbleTexts(page)).slice(-2)).toEqual(['过期的链接', '已经收到的文字']);
    await lastReply().getByText('回复未完成').waitFor();
  });
});
