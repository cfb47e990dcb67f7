// Finding and keeping, in Chromium against the stand-in service: search across every conversation
// from the local copy (a two-character Chinese word in the 900th message of an old conversation of
// 1,000, opened in view and marked), drafts across a reload, accounts kept apart, and the copied
// history readable with the service stopped.
import type { BrowserContext, Page } from 'playwright-core';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { extname, join } from 'node:path';
import { browserWithService } from '../page/browser';
import { distDir, readStream, type Service } from '../harness.mjs';
import { input, openChat } from './chatPage';

const FAST = { CORVINA_SERVICE_OFFLINE_PACE_MS: '1', CORVINA_SERVICE_OFFLINE_PIECE_BYTES: '65536' };
const live = browserWithService(['--free-questions', '2000']);
const { service } = live;

const WORD = '琥珀';
type Account = { token: string; expires_at: number; openid: string };
let first: Account;
let second: Account;
let longConversation = '';
let shortConversation = '';

/** Asks the questions in one new conversation; returns its id. */
async function converse(svc: Service, token: string, questions: string[]): Promise<string> {
  let last: Record<string, unknown> | undefined;
  for (const content of questions) {
    const continued = last
      ? { conversation_id: last.conversation_id, message_id: last.message_id, accid: last.accid }
      : {};
    const answer = await svc.ask(token, { content, ...continued });
    const stream = await readStream(`${svc.api}/chatapi/stream?token=${answer.body.data.token}`);
    last = stream.parsed.at(-1);
  }
  return String(last!.conversation_id);
}

beforeAll(async () => {
  const port = service.port;
  await service.stop();
  Object.assign(service.env, FAST);
  await service.start(port);
  first = await service.login(`find-first-${process.pid}`);
  second = await service.login(`find-second-${process.pid}`);
  // 500 questions, each quoted by its reply: the 450th question is the 899th message and its
  // reply the 900th.
  const questions = Array.from({ length: 500 }, (_, i) =>
    i === 449 ? `第 ${i + 1} 问：那块${WORD}里有一只虫子吗？` : `第 ${i + 1} 问：列表为什么会变慢？`,
  );
  longConversation = await converse(service, first.token, questions);
  shortConversation = await converse(service, first.token, ['How do I call parseConfig with max_retry_count = 4711?']);
  await converse(service, first.token, ['今天天气怎么样？']);
  await converse(service, second.token, ['第二个账户自己的问题']);
}, 600_000);

let context: BrowserContext;
let page: Page;
beforeEach(async () => {
  context = await live.browser.newContext({ viewport: { width: 1200, height: 900 } });
  page = await context.newPage();
});
afterEach(() => context.close());

async function signInAs(account: Account) {
  await page.goto(service.origin + '/chat');
  await page.evaluate(
    ([token, expiresAt]) => {
      localStorage.clear();
      localStorage.setItem('ts:us:tk', `${expiresAt}:${token}`);
    },
    [account.token, String(account.expires_at)],
  );
  await openChat(page, service.origin, '/chat');
}

const searchBox = () => page.getByRole('combobox', { name: '搜索会话内容' });
const hits = () => page.getByRole('option');

/** Opens search with Ctrl+K and waits until the background fill has copied every conversation. */
async function openSearch() {
  await page.keyboard.press('Control+k');
  await searchBox().waitFor();
  await page.getByTestId('search-progress').waitFor({ state: 'detached', timeout: 120_000 });
}

async function search(query: string) {
  await searchBox().fill(query);
}

describe('search', () => {
  it('finds a two-character word in the 900th message of an old conversation and opens it in view, marked', async () => {
    await signInAs(first);
    // The progress line shows while the copy fills.
    await page.keyboard.press('Control+k');
    await page.getByText(/正在建立索引 \d+\/3/).waitFor();
    await page.getByTestId('search-progress').waitFor({ state: 'detached', timeout: 120_000 });

    await search(WORD);
    await hits().first().waitFor();
    expect(await hits().count()).toBe(2); // the question and the reply that quotes it
    expect(await hits().first().locator('mark').first().textContent()).toBe(WORD);
    await hits().nth(1).click();
    await page.waitForURL(`**/chat/${longConversation}`);
    const hit = page.locator('[data-search-hit]');
    await hit.waitFor();
    expect(['898', '899']).toContain(await hit.getAttribute('data-index'));
    // In view inside the scrolling list, with the word marked.
    // The marked word in view inside the scrolling list, once the message has drawn.
    await page.locator('[data-search-hit] [data-testid=message] .markdown-view p').first().waitFor();
    await page.waitForTimeout(500);
    const marked = await page.evaluate(() => {
      const highlight = (CSS as unknown as { highlights: Map<string, Set<Range>> }).highlights.get('search-match');
      const box = document.querySelector('main .overflow-y-auto')!.getBoundingClientRect();
      return [...(highlight ?? [])].map((range) => {
        const at = range.getBoundingClientRect();
        return { text: range.toString(), inView: at.height > 0 && at.top >= box.top && at.bottom <= box.bottom };
      });
    });
    expect(marked[0]).toEqual({ text: WORD, inView: true });
  });

  it('finds one character, Latin words in any case, identifiers and numbers; keys open a result; says when nothing is found', async () => {
    await signInAs(first);
    await openSearch();
    const cases: [string, RegExp][] = [
      ['琥', /琥/],
      ['PARSECONFIG', /parseConfig/],
      ['config', /parseConfig/],
      ['max_retry_count', /max_retry_count/],
      ['4711', /4711/],
      ['天气', /天气/],
    ];
    for (const [query, shown] of cases) {
      await search(query);
      await hits().first().waitFor();
      expect(await hits().first().textContent(), query).toMatch(shown);
    }
    await search('没有这种词zzz');
    await page.getByText('没有找到相关内容').waitFor();

    await search('天气');
    await hits().first().waitFor();
    await searchBox().press('ArrowDown');
    await searchBox().press('ArrowUp');
    await searchBox().press('Enter');
    await page.locator('[data-search-hit]').waitFor();
    expect(await page.locator('[data-search-hit]').textContent()).toContain('今天天气怎么样');
  });

  it('draws all fifty results of a common word, each with its match marked, and Up from the first reaches the last', async () => {
    await signInAs(first);
    await openSearch();
    await search('列表');
    await hits().first().waitFor();
    // At once, whether or not the results below the view are drawn yet.
    await searchBox().press('ArrowUp');
    await hits().nth(49).waitFor();
    expect(await hits().count()).toBe(50);
    const marks = await hits().evaluateAll((items) => items.map((item) => item.querySelector('mark')?.textContent));
    expect(marks).toEqual(Array(50).fill('列表'));
    const last = hits().nth(49);
    await expect.poll(() => last.getAttribute('aria-selected')).toBe('true');
    await expect
      .poll(() =>
        last.evaluate((item) => {
          const box = item.closest('[role=listbox]')!.getBoundingClientRect();
          const at = item.getBoundingClientRect();
          return at.top >= box.top && at.bottom <= box.bottom;
        }),
      )
      .toBe(true);
  });

  it('opens at 390 px with the side panel closed and from any screen; a result shows its conversation with the panel closed, in view and marked', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    await signInAs(first);
    const panel = page.locator('aside');
    expect(await panel.count()).toBe(0); // closed by the boot on a narrow viewport

    await openSearch();
    await search(WORD);
    await hits().first().waitFor();
    // Plain words in the snippet, the word marked.
    expect(await hits().first().locator('mark').first().textContent()).toBe(WORD);
    await hits().nth(1).click();
    await page.waitForURL(`**/chat/${longConversation}`);
    await page.locator('[data-search-hit] [data-testid=message] .markdown-view p').first().waitFor();
    await page.waitForTimeout(500);
    expect(await page.getByRole('dialog', { name: '搜索' }).count()).toBe(0);
    expect(await panel.count()).toBe(0);
    // The marked word shows: what lies at its middle is the message itself, not the top bar or
    // the composer laid over the list.
    const marked = await page.evaluate(() => {
      const highlight = (CSS as unknown as { highlights: Map<string, Set<Range>> }).highlights.get('search-match');
      return [...(highlight ?? [])].map((range) => {
        const at = range.getBoundingClientRect();
        const top = document.elementFromPoint(at.left + at.width / 2, at.top + at.height / 2);
        return { text: range.toString(), shown: !!top?.closest('[data-search-hit]') };
      });
    });
    expect(marked[0]).toEqual({ text: WORD, shown: true });

    // The side panel's "搜索" button opens it too, and the panel closes when a result opens.
    await page.getByRole('button', { name: '菜单' }).click();
    await panel.getByRole('button', { name: '搜索' }).click();
    await search('天气');
    await hits().first().click();
    await page.locator('[data-search-hit]').filter({ hasText: '今天天气怎么样' }).waitFor();
    expect(await panel.count()).toBe(0);

    // Ctrl+K from another screen; the result brings the chat screen back.
    await page.getByRole('button', { name: '创作' }).click();
    await page.waitForURL('**/creation');
    await page.keyboard.press('Control+k');
    await search('parseConfig');
    await hits().first().click();
    await page.waitForURL(`**/chat/${shortConversation}`);
    await page.locator('[data-search-hit]').filter({ hasText: 'parseConfig' }).waitFor();
  });

  it('never shows one account the other one’s text in the same profile', async () => {
    await signInAs(first);
    await openSearch();
    await search(WORD);
    await hits().first().waitFor();

    await signInAs(second);
    await openSearch();
    await search(WORD);
    await page.getByText('没有找到相关内容').waitFor();
    await search('第二个账户');
    await hits().first().waitFor();
    expect(await hits().count()).toBe(2);
  });
});

describe('export', () => {
  async function exportFrom(title: string, label: string) {
    const row = page.getByRole('list', { name: '会话列表' }).getByRole('listitem').filter({ hasText: title });
    await row.getByRole('button', { name: '更多' }).click();
    await page.getByRole('menuitem', { name: `导出 ${label}` }).click();
  }

  it('saves Markdown and JSON that read back as the conversation', async () => {
    await signInAs(first);
    const records = (await service.call('GET', '/messages', { conversation_id: shortConversation }, first.token)).body
      .data as { content: string }[];

    const markdownDownload = page.waitForEvent('download');
    await exportFrom('parseConfig', 'Markdown');
    const markdownFile = await markdownDownload;
    expect(markdownFile.suggestedFilename()).toBe('How do I call parseConfig with max_retry_count = 4711.md');
    const markdown = await readFile((await markdownFile.path())!, 'utf8');
    expect(markdown.startsWith('# How do I call parseConfig')).toBe(true);
    expect(markdown.match(/^## 问 · \d{4}-\d\d-\d\d \d\d:\d\d$/gm)).toHaveLength(1);
    expect(markdown.match(/^## 答 · gpt-3.5-turbo · /gm)).toHaveLength(1);
    // Each text whole, code blocks and all, in order.
    expect(markdown.indexOf(records[0]!.content)).toBeGreaterThan(0);
    expect(markdown.indexOf(records[1]!.content.trimEnd())).toBeGreaterThan(markdown.indexOf(records[0]!.content));
    expect(records[1]!.content).toContain('```');

    const jsonDownload = page.waitForEvent('download');
    await exportFrom('parseConfig', 'JSON');
    const jsonFile = await jsonDownload;
    expect(jsonFile.suggestedFilename()).toBe('How do I call parseConfig with max_retry_count = 4711.json');
    const exported = JSON.parse(await readFile((await jsonFile.path())!, 'utf8'));
    expect(exported.messages).toEqual(records);
    expect(String(exported.conversation.conversation_id)).toBe(shortConversation);
  });

  it('prints every message of a long conversation for PDF, and the printed pages read back', async () => {
    await signInAs(first);
    // The browser's print dialog is the user's to answer; here the engine prints the same pages.
    await page.evaluate(() => {
      const counted = window as unknown as { printed: number };
      counted.printed = 0;
      window.print = () => void counted.printed++;
    });
    await exportFrom('第 1 问', 'PDF');
    await page.waitForFunction(() => (window as unknown as { printed: number }).printed === 1, null, {
      timeout: 120_000,
    });
    // On screen the app stays as it was: the print view is for the printed pages only.
    expect(await page.locator('#print-view').isVisible()).toBe(false);
    const pdf = await page.pdf({ format: 'A4' });
    await page.evaluate(() => dispatchEvent(new Event('afterprint')));
    await page.locator('#print-view').waitFor({ state: 'detached' });

    const text = execFileSync('pdftotext', ['-enc', 'UTF-8', '-', '-'], { input: pdf, encoding: 'utf8' })
      .normalize('NFKC')
      .replace(/\s+/g, ' ');
    // From the first question to the last reply, none cut: a thousand messages on their pages.
    // NFKC on both sides: pdftotext reads ligatures back as single characters.
    for (const question of [
      '第 1 问：列表为什么会变慢？',
      `第 450 问：那块${WORD}里有一只虫子吗？`,
      '第 500 问：列表为什么会变慢？',
    ])
      expect(text).toContain(question.normalize('NFKC'));
    expect(text.match(/答 · gpt-3\.5-turbo/g)).toHaveLength(500);
  }, 300_000);
});

describe('drafts', () => {
  it('keeps what was typed in a conversation across a reload', async () => {
    await signInAs(first);
    await input(page).fill('还没写完的问题');
    await page.reload();
    await page.getByRole('list', { name: '会话列表' }).waitFor();
    await page.waitForFunction(() => (document.querySelector('textarea') as HTMLTextAreaElement).value !== '');
    expect(await input(page).inputValue()).toBe('还没写完的问题');
  });
});

describe('with the service stopped', () => {
  it('opens the list and every copied conversation read-only; a question keeps its text', async () => {
    await signInAs(first);
    await openSearch();
    await page.keyboard.press('Escape');
    const port = service.port;
    await service.stop();
    // The page build still comes from disk, as the desktop window has it inside; the API is gone.
    const types: Record<string, string> = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html' };
    await page.route(`${service.origin}/**`, async (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path.startsWith('/api/')) return route.abort('connectionrefused');
      const file = extname(path) ? join(distDir, path) : join(distDir, 'index.html');
      const body = await readFile(file).catch(() => null);
      if (!body) return route.fulfill({ status: 404 });
      return route.fulfill({ body, contentType: types[extname(file)] ?? 'application/octet-stream' });
    });
    try {
      await page.reload();
      await page.getByText('无法连接服务').first().waitFor();
      const list = page.getByRole('list', { name: '会话列表' });
      await list.getByRole('listitem').nth(2).waitFor();
      await list.getByRole('listitem').filter({ hasText: '第 1 问' }).click();
      await page.waitForURL(`**/chat/${longConversation}`);
      await page.getByText('第 500 问').first().waitFor();
      await input(page).fill('服务停了还能问吗');
      await input(page).press('Enter');
      await page.getByText('无法连接服务，请稍后重试').waitFor();
      expect(await input(page).inputValue()).toBe('服务停了还能问吗');
    } finally {
      await service.start(port);
    }
  });
});
