// The message list in Chromium against the stand-in service: a long conversation drawn only
// near the view yet findable and copyable whole, the view following a streamed reply (and
// letting go when the user scrolls up), and addresses that name no conversation.
import type { BrowserContext, Page } from 'playwright-core';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { browserWithService } from '../page/browser';
import { ask, input, messages, openChat, waitForReplyEnd } from './chatPage';
import { readStream } from '../harness.mjs';

// Fast replies while a conversation is made through the API; slow ones (24-byte pieces every
// 40 ms) once the page watches them stream.
const FAST = { CORVINA_SERVICE_OFFLINE_PACE_MS: '1', CORVINA_SERVICE_OFFLINE_PIECE_BYTES: '65536' };
const PACED = { CORVINA_SERVICE_OFFLINE_PACE_MS: '40', CORVINA_SERVICE_OFFLINE_PIECE_BYTES: '24' };
const live = browserWithService(['--free-questions', '1000']);
const { service } = live;

let account: { token: string; expires_at: number };
let longConversation = 0;
const QUESTIONS = 20;
// The second question carries the word to find: the first one is also the conversation's title.
const question = (i: number) =>
  i === 0
    ? '第一问：解释下面的代码。\n\n```js\nconst x = 1;\n```'
    : i === 1
      ? '第二问：请记住暗号 corvina-needle-4711。'
      : `第 ${i + 1} 问：${'为什么列表会变慢？'.repeat(20)}`;

beforeAll(async () => {
  const port = service.port;
  await service.stop();
  Object.assign(service.env, FAST);
  await service.start(port);
  account = await service.login(`message-list-e2e-${process.pid}`);
  let last: Record<string, unknown> | undefined;
  for (let i = 0; i < QUESTIONS; i++) {
    const content = question(i);
    const continued = last
      ? { conversation_id: last.conversation_id, message_id: last.message_id, accid: last.accid }
      : {};
    const answer = await service.ask(account.token, { content, ...continued });
    const stream = await readStream(`${service.api}/chatapi/stream?token=${answer.body.data.token}`);
    last = stream.parsed.at(-1);
  }
  longConversation = Number(last!.conversation_id);
  await service.stop();
  Object.assign(service.env, PACED);
  await service.start(port);
});

let context: BrowserContext;
let page: Page;
beforeEach(async () => {
  context = await live.browser.newContext({ viewport: { width: 1200, height: 900 } });
  page = await context.newPage();
});
afterEach(() => context.close());

async function signInAs(token: string, expiresAt: number) {
  await context.addInitScript(
    ([key, value]) => {
      if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
    },
    ['ts:us:tk', `${expiresAt}:${token}`],
  );
}

/** Where the list scrolls, and where its last drawn message ends relative to the visible part. */
function listView(page: Page) {
  return page.evaluate(() => {
    const box = document.querySelector('main .overflow-y-auto') as HTMLElement;
    const rows = box.querySelectorAll('[data-testid=message]');
    const last = rows[rows.length - 1]!;
    return {
      top: box.scrollTop,
      lastBottom: last.getBoundingClientRect().bottom - box.getBoundingClientRect().bottom,
      lastIndex: Number(last.closest('[data-index]')!.getAttribute('data-index')),
    };
  });
}

describe('a long conversation', () => {
  it('draws only the messages near the view; the rest stay findable and copyable as text', async () => {
    await signInAs(account.token, account.expires_at);
    await openChat(page, service.origin, `/chat/${longConversation}`);
    await page.waitForFunction((count) => {
      const rows = document.querySelectorAll('[data-testid=message]');
      return rows[rows.length - 1]?.closest('[data-index]')?.getAttribute('data-index') === String(count - 1);
    }, QUESTIONS * 2);
    const drawn = await messages(page).count();
    const outlines = await page.locator('.message-outline').count();
    expect(drawn).toBeLessThan(10);
    expect(drawn + outlines).toBe(QUESTIONS * 2);

    // The browser's find reaches the second question, which is not drawn.
    const find = (text: string) => (window as unknown as { find(text: string): boolean }).find(text);
    expect(await page.evaluate(find, 'corvina-needle-4711')).toBe(true);
    expect(
      await page.evaluate(() =>
        getSelection()!.anchorNode!.parentElement!.closest('[data-index]')!.getAttribute('data-index'),
      ),
    ).toBe('2');
    // Selecting the whole list copies every message's text.
    const copied = await page.evaluate(() => {
      const range = document.createRange();
      range.selectNodeContents(document.querySelector('main .overflow-y-auto')!);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(range);
      return getSelection()!.toString();
    });
    expect(copied).toContain('corvina-needle-4711');
    expect(copied).toContain(`第 ${QUESTIONS} 问`);

    // Scrolled to the top, the first question is drawn, rendered as Markdown.
    await page.evaluate(() => getSelection()!.removeAllRanges());
    await page.evaluate(() => document.querySelector('main .overflow-y-auto')!.scrollTo(0, 0));
    const first = page.locator('[data-index="0"] [data-testid=message]');
    await first.waitFor();
    await first.locator('.code-block').waitFor();
    expect(await messages(page).count()).toBeLessThan(10);
  });
});

describe('following a streamed reply', () => {
  it('keeps the end of the reply in view after every event, and lets go when the user scrolls up', async () => {
    await signInAs(account.token, account.expires_at);
    await openChat(page, service.origin, `/chat/${longConversation}`);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=message] .code-block').length > 0);

    // After each event, as soon as it is drawn: the bottom of the last message within the view.
    await page.evaluate(() => {
      const record = ((window as unknown as { behind: number[] }).behind = [] as number[]);
      const box = document.querySelector('main .overflow-y-auto') as HTMLElement;
      const Native = window.EventSource;
      window.EventSource = class extends Native {
        constructor(url: string | URL, init?: EventSourceInit) {
          super(url, init);
          this.addEventListener('message', () =>
            requestAnimationFrame(() => {
              const rows = box.querySelectorAll('[data-testid=message]');
              const last = rows[rows.length - 1]!;
              record.push(last.getBoundingClientRect().bottom - box.getBoundingClientRect().bottom);
            }),
          );
        }
      };
    });
    await ask(page, `请详细回答：${'这段代码为什么慢？'.repeat(60)}`);
    await page.getByRole('button', { name: '停止' }).waitFor();
    await waitForReplyEnd(page);
    const behind = await page.evaluate(() => (window as unknown as { behind: number[] }).behind);
    expect(behind.length).toBeGreaterThan(40);
    expect(Math.max(...behind)).toBeLessThanOrEqual(1);

    // A second reply: the user scrolls up while it streams and stays where they went.
    await ask(page, `再说一遍：${'为什么？'.repeat(80)}`);
    await page.getByRole('button', { name: '停止' }).waitFor();
    await page.waitForFunction(() => {
      const views = document.querySelectorAll('[data-testid=message] .markdown-view');
      return (views[views.length - 1]?.textContent ?? '').length > 200;
    });
    await page.mouse.move(700, 400);
    await page.mouse.wheel(0, -1500);
    await page.waitForTimeout(300);
    const scrolledTo = (await listView(page)).top;
    await page.waitForTimeout(1000); // a good many events later
    expect(Math.abs((await listView(page)).top - scrolledTo)).toBeLessThan(2);
    // Back at the end, the view holds to it again, also when the list grows before the move's
    // scroll event comes (a busy page takes several events in one frame): the last message made
    // 600 px taller right after the move.
    await page.evaluate(() => {
      const box = document.querySelector('main .overflow-y-auto')!;
      box.scrollTop = box.scrollHeight;
      const rows = box.querySelectorAll<HTMLElement>('[data-testid=message]');
      rows[rows.length - 1]!.style.paddingTop = '600px';
    });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    expect((await listView(page)).lastBottom).toBeLessThanOrEqual(1);
    await page.evaluate(() => {
      const rows = document.querySelectorAll<HTMLElement>('main [data-testid=message]');
      rows[rows.length - 1]!.style.paddingTop = '';
    });
    await waitForReplyEnd(page);
    await page.waitForTimeout(200);
    expect((await listView(page)).lastBottom).toBeLessThanOrEqual(1);
  });
});

describe('an address that names no conversation', () => {
  it.each(['/chat/999999', '/chat/abc'])('%s says "会话不存在" and offers a new one', async (path) => {
    const visitor = await service.login(`missing-e2e-${process.pid}-${path}`);
    await signInAs(visitor.token, visitor.expires_at);
    await page.goto(service.origin + path);
    const missing = page.getByTestId('conversation-missing');
    await missing.waitFor();
    expect(await missing.textContent()).toContain('会话不存在');
    await page.waitForTimeout(300);
    expect(await messages(page).count()).toBe(0); // no welcome left behind, whole or cut

    await missing.getByRole('button', { name: '新建会话' }).click();
    await page.waitForURL('**/chat/new');
    await page.waitForFunction(
      () =>
        document.querySelector('[data-testid=message] .markdown-view')?.textContent ===
        '你好啊，我是 Corvina，很高兴跟你对话。你有什么想问我的？',
    );
    expect(await missing.count()).toBe(0);
    expect(await input(page).isEnabled()).toBe(true);
  });
});
