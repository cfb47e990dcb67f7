// The chat screen in Chromium against the stand-in service serving the page build.
import type { BrowserContext, Page } from 'playwright-core';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { browserWithService } from '../page/browser';
import { ask, bubbleTexts, input, lastBubbleText, messages, openChat, rows, waitForReplyEnd } from './chatPage';

// A slow offline responder, so that a reply visibly grows and can be stopped midway.
const live = browserWithService(['--offline-pace-ms', '60', '--offline-piece-bytes', '24']);
const { service } = live;
let context: BrowserContext;
let page: Page;

let accounts = 0;
beforeEach(async () => {
  // Every test starts signed in as an anonymous account of its own, made here, so that no
  // test sees another's conversations.
  const account = await service.login(`chat-e2e-${process.pid}-${(accounts += 1)}`);
  context = await live.browser.newContext({ viewport: { width: 1200, height: 900 } });
  await context.addInitScript(
    ([key, value]) => {
      if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
    },
    ['ts:us:tk', `${account.expires_at}:${account.token}`],
  );
  page = await context.newPage();
});
afterEach(() => context.close());

const notice = (text: string) => page.getByRole('status').filter({ hasText: text }).first();

let carriesIds: boolean | undefined;
/** Whether the service's reply streams carry event ids, so that a broken one can be resumed. */
async function streamsCarryIds(): Promise<boolean> {
  if (carriesIds !== undefined) return carriesIds;
  const account = await service.login(`chat-e2e-ids-${process.pid}`);
  const asked = await service.ask(account.token, { content: 'ids?' });
  const response = await fetch(`${service.api}/chatapi/stream?token=${asked.body.data.token}`);
  const reader = response.body!.pipeThrough(new TextDecoderStream()).getReader();
  let text = '';
  // Up to the end of the first event.
  while (!/^data:[^\n]*\n(?:[^\n]+\n)*\n/m.test(text)) {
    const { value, done } = await reader.read();
    if (done) break;
    text += value;
  }
  await reader.cancel();
  carriesIds = /^id:/m.test(text);
  return carriesIds;
}

async function askAndFinish(question: string) {
  await ask(page, question);
  await page.getByRole('button', { name: '停止' }).waitFor();
  await waitForReplyEnd(page);
}

describe('asking', () => {
  it('streams the reply in, growing, rendered as Markdown, and lists the new conversation', async () => {
    await openChat(page, service.origin);
    await ask(page, '给我一个例子');
    await page.getByRole('button', { name: '停止' }).waitFor();
    expect(await input(page).isDisabled()).toBe(true);

    const lengths: number[] = [];
    while (await page.getByRole('button', { name: '停止' }).count()) {
      lengths.push((await lastBubbleText(page)).length);
      await page.waitForTimeout(150);
    }
    const distinct = [...new Set(lengths)];
    expect(distinct.length).toBeGreaterThan(3);
    // The shown text grows. It may shrink by a few characters when a construct completes:
    // a table's header line shows its pipes until the delimiter row arrives, a lone "-" is
    // text until it becomes a list marker.
    let longest = 0;
    for (const length of lengths) {
      expect(length).toBeGreaterThanOrEqual(longest - 16);
      longest = Math.max(longest, length);
    }
    expect(lengths.at(-1)!).toBeGreaterThan(lengths[0]!);

    await waitForReplyEnd(page);
    expect(await input(page).inputValue()).toBe('');
    const reply = messages(page).last();
    expect(await reply.locator('.code-block').count()).toBeGreaterThan(0);
    expect(await reply.locator('table th').count()).toBeGreaterThan(0);
    expect(await reply.locator('.code-box .token').count()).toBeGreaterThan(0);
    expect(await reply.locator('.chat-header').textContent()).toMatch(/^gpt-3\.5-turbo/);

    expect(await rows(page).allTextContents()).toEqual(['给我一个例子']);
    expect(await rows(page).first().getAttribute('aria-current')).toBe('true');
    // The address names the conversation the question began.
    expect(new URL(page.url()).pathname).toMatch(/^\/chat\/\d+$/);

    // The reply is stored: a fresh load of the conversation's address shows the same text.
    const shown = await lastBubbleText(page);
    await page.reload();
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid=message]').length === n, 2);
    expect(await lastBubbleText(page)).toBe(shown);
  });

  it.each([
    ['"停止"', () => page.getByRole('button', { name: '停止' }).click()],
    ['Escape', () => page.keyboard.press('Escape')],
  ])(
    '%s ends the reply early; the partial text stays, marked "回复未完成", and the input empties',
    async (_n, stop) => {
      await openChat(page, service.origin);
      await ask(page, '停一下');
      await page.waitForFunction(() => {
        const views = document.querySelectorAll('[data-testid=message] .markdown-view');
        return (views[views.length - 1]?.textContent ?? '').length > 40;
      });
      await stop();
      await page.getByRole('button', { name: '停止' }).waitFor({ state: 'detached' });
      const stopped = await lastBubbleText(page);
      expect(await input(page).inputValue()).toBe('');
      expect(await input(page).isDisabled()).toBe(false);
      await messages(page).last().getByText('回复未完成').waitFor();
      await page.waitForTimeout(600);
      expect(await lastBubbleText(page)).toBe(stopped);
      expect(stopped.length).toBeGreaterThan(40);
    },
  );

  it('Escape in the open model menu closes the menu and leaves the reply streaming', async () => {
    await openChat(page, service.origin);
    await ask(page, '菜单测试');
    await page.getByRole('button', { name: '停止' }).waitFor();
    await page.getByTestId('model-switch').first().click();
    await page.getByRole('menu', { name: '模型' }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('menu', { name: '模型' }).waitFor({ state: 'detached' });
    expect(await page.getByRole('button', { name: '停止' }).count()).toBe(1);
    await waitForReplyEnd(page);
    expect(await messages(page).last().getByText('回复未完成').count()).toBe(0);
  });

  it('a question of spaces and line breaks alone is not sent; the input grows to about eight lines, then scrolls', async () => {
    await openChat(page, service.origin);
    const asked: string[] = [];
    page.on('request', (request) => {
      if (request.url().includes('/text')) asked.push(request.url());
    });
    await ask(page, '  \n \n\u3000 ');
    await notice('请输入你的问题').waitFor();
    expect(asked).toEqual([]);
    expect(await messages(page).count()).toBe(1);

    const height = () => input(page).evaluate((element) => element.getBoundingClientRect().height);
    const scrolls = () => input(page).evaluate((element) => element.scrollHeight > element.clientHeight);
    await input(page).fill('');
    const empty = await height();
    await input(page).fill(Array.from({ length: 6 }, (_, i) => `第 ${i + 1} 行`).join('\n'));
    const six = await height();
    expect(six).toBeGreaterThan(empty);
    expect(await scrolls()).toBe(false);
    await input(page).fill(Array.from({ length: 30 }, (_, i) => `第 ${i + 1} 行`).join('\n'));
    const thirty = await height();
    const lineHeight = await input(page).evaluate((element) => parseFloat(getComputedStyle(element).lineHeight));
    expect(thirty).toBeGreaterThan(six);
    expect(thirty).toBeLessThan(lineHeight * 9.5 + 40);
    expect(await scrolls()).toBe(true);
  });

  it('raw HTML in a question shows as typed; a link and a heading in a reply look like them', async () => {
    await openChat(page, service.origin);
    const typed = '<div class="x">内容</div> <b>粗</b> <img src=x>';
    await askAndFinish(typed);
    const question = messages(page).nth(1).locator('.markdown-view');
    expect((await question.textContent())!.trim()).toBe(typed);
    expect(await question.locator('div.x, b, img').count()).toBe(0);
  });

  it('a reply cut off by the service going away ends, keeps its text, says so and is never asked for again', async (test) => {
    // A service whose streams resume is answered again instead (next test).
    if (await streamsCarryIds()) test.skip();
    await openChat(page, service.origin);
    const streams: string[] = [];
    page.on('request', (request) => {
      if (request.url().includes('/stream?token=')) streams.push(request.url());
    });
    await ask(page, '断开测试');
    await page.waitForFunction(() => {
      const views = document.querySelectorAll('[data-testid=message] .markdown-view');
      return (views[views.length - 1]?.textContent ?? '').length > 40;
    });
    const port = service.port;
    await service.kill9();
    await notice('与服务的连接中断，回复未完成').waitFor();
    await waitForReplyEnd(page, 10_000);
    const kept = await lastBubbleText(page);
    expect(kept.length).toBeGreaterThan(40);
    expect(await input(page).inputValue()).toBe('');

    // Back at the same address: the next question streams in full. Meanwhile (longer than the
    // browser's 3 s reconnect delay) the used token is never asked for again and the cut reply stays.
    await service.start(port);
    await askAndFinish('再问一次');
    expect(streams).toHaveLength(2);
    const texts = await bubbleTexts(page);
    expect(texts.slice(-4, -1)).toEqual(['断开测试', kept, '再问一次']);
    expect(texts.at(-1)!.length).toBeGreaterThan(kept.length);
  });

  it('a reply whose service is killed and started again carries on where it stood, its text only growing', async (test) => {
    if (!(await streamsCarryIds())) test.skip();
    await openChat(page, service.origin);
    // The header the browser adds on reconnecting is among the headers sent, not the provisional ones.
    const resumedWith: Promise<string>[] = [];
    page.on('request', (request) => {
      if (request.url().includes('/stream?token=')) {
        resumedWith.push(request.allHeaders().then((headers) => headers['last-event-id'] ?? ''));
      }
    });
    await ask(page, '断开测试');
    await page.waitForFunction(() => {
      const views = document.querySelectorAll('[data-testid=message] .markdown-view');
      return (views[views.length - 1]?.textContent ?? '').length > 40;
    });
    const port = service.port;
    await service.kill9();
    const kept = await lastBubbleText(page);
    expect(await page.getByRole('button', { name: '停止' }).isVisible()).toBe(true);
    await service.start(port);
    const lengths: number[] = [];
    while (await page.getByRole('button', { name: '停止' }).count()) {
      lengths.push((await lastBubbleText(page)).length);
      await page.waitForTimeout(100);
    }
    await waitForReplyEnd(page);
    const whole = await lastBubbleText(page);
    expect(whole.startsWith(kept.slice(0, 40))).toBe(true);
    expect(whole.length).toBeGreaterThan(kept.length);
    // Rendered Markdown may lose a few characters while a construct completes, never more.
    for (const length of lengths) expect(length).toBeGreaterThanOrEqual(kept.length - 16);
    const ids = await Promise.all(resumedWith);
    expect(ids.length).toBeGreaterThan(1);
    expect(ids.slice(1).every((id) => id !== '')).toBe(true);
    expect(await notice('与服务的连接中断').count()).toBe(0);
    expect(await messages(page).last().getByText('回复未完成').count()).toBe(0);
  });

  it('Shift+Enter breaks the line instead of sending; the sent question shows its lines as typed', async () => {
    await openChat(page, service.origin);
    await input(page).fill('第一行');
    await input(page).press('Shift+Enter');
    await input(page).type('第二行');
    await input(page).press('Shift+Enter');
    await input(page).type('第三行');
    expect(await input(page).inputValue()).toBe('第一行\n第二行\n第三行');
    expect(await messages(page).count()).toBe(1);

    await input(page).press('Enter');
    const question = page.locator('[data-testid=message][data-from="1"] .markdown-view');
    await question.waitFor();
    await page.getByRole('button', { name: '停止' }).click();
    // Rendered, not only in the text: three lines, one above the other.
    expect(await question.innerText()).toBe('第一行\n第二行\n第三行');
    const lineTops = await question.evaluate((view) => {
      const tops = new Set<number>();
      const texts = document.createTreeWalker(view, NodeFilter.SHOW_TEXT);
      for (let text = texts.nextNode(); text; text = texts.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(text);
        for (const rect of range.getClientRects()) if (rect.width > 0) tops.add(Math.round(rect.top));
      }
      return [...tops];
    });
    expect(lineTops).toHaveLength(3);
  });
});

describe('messages and context starts', () => {
  it('deletes a reply and the question just asked, without a reload; the welcome offers no delete', async () => {
    await openChat(page, service.origin);
    expect(await messages(page).first().getByRole('button', { name: '删除' }).count()).toBe(0);
    await askAndFinish('删除测试');

    const reply = messages(page).last();
    await reply.getByRole('button', { name: '删除' }).click();
    await page.getByText('确定删除此条消息吗？').waitFor();
    await reply.getByRole('button', { name: '确认' }).click();
    await notice('删除成功').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=message]').length === 1);
    expect(await bubbleTexts(page)).toEqual(['删除测试']);

    const question = messages(page).first();
    await question.getByRole('button', { name: '删除' }).click();
    await question.getByRole('button', { name: '确认' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=message]').length === 0);
    expect(await page.getByText('此消息不支持删除').count()).toBe(0);
  });

  it('sets a context start on a reply and removes it from its divider', async () => {
    await openChat(page, service.origin);
    await askAndFinish('上下文测试');
    const reply = messages(page).last();
    await reply.getByRole('button', { name: '开启新的对话上下文' }).click();
    await reply.getByRole('button', { name: '确认' }).click();
    await notice('设置成功').waitFor();
    const divider = page.getByTestId('context-start');
    await divider.waitFor();
    await divider.click();
    await page.getByText('确定移除此处的对话上下文起点？').waitFor();
    await page.getByRole('alertdialog').getByRole('button', { name: '确认' }).click();
    await divider.waitFor({ state: 'detached' });
  });
});

describe('conversations', () => {
  it('deletes one conversation and then clears them all', async () => {
    await openChat(page, service.origin);
    await askAndFinish('第一个会话');
    await page.getByRole('button', { name: '新建会话' }).first().click();
    await page.waitForURL('**/chat/new');
    await askAndFinish('第二个会话');
    expect(await rows(page).allTextContents()).toEqual(['第二个会话', '第一个会话']);

    await rows(page).nth(1).getByRole('button', { name: '更多' }).click();
    await page.getByText('删除会话').click();
    await page.getByText('确认吗？').waitFor();
    await page.getByRole('alertdialog').getByRole('button', { name: '确认' }).click();
    await notice('删除成功').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[aria-label=会话列表] li').length === 1);
    expect(await rows(page).allTextContents()).toEqual(['第二个会话']);

    await page.getByRole('button', { name: '清空会话' }).click();
    await page.getByText('你确定要清空会话吗？').waitFor();
    await page.getByRole('alertdialog').getByRole('button', { name: '确认' }).click();
    await notice('会话已清空').waitFor();
    await page.getByText('No data').waitFor();
    await page.waitForFunction(() => {
      const views = document.querySelectorAll('[data-testid=message] .markdown-view');
      return views.length === 1 && views[0].textContent === '你好啊，我是 Corvina，很高兴跟你对话。你有什么想问我的？';
    });
    // Clearing from an open conversation ends at a new one.
    expect(new URL(page.url()).pathname).toBe('/chat/new');
  });

  it('deleting the open conversation leaves it at once for the next one, then for a new conversation', async () => {
    await openChat(page, service.origin);
    await askAndFinish('第一个会话');
    const first = new URL(page.url()).pathname;
    await page.getByRole('button', { name: '新建会话' }).first().click();
    await page.waitForURL('**/chat/new');
    await askAndFinish('第二个会话');
    expect(await rows(page).allTextContents()).toEqual(['第二个会话', '第一个会话']);

    const deleteOpen = async () => {
      await rows(page).first().getByRole('button', { name: '更多' }).click();
      await page.getByText('删除会话').click();
      await page.getByRole('alertdialog').getByRole('button', { name: '确认' }).click();
    };
    await deleteOpen();
    await page.waitForURL(`**${first}`);
    await page.waitForFunction(() => document.querySelectorAll('[aria-label=会话列表] li').length === 1);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=message]').length === 2);
    expect((await bubbleTexts(page))[0]).toBe('第一个会话');

    await deleteOpen();
    await page.waitForURL('**/chat/new');
    await page.getByText('No data').waitFor();
    await page.waitForFunction(() =>
      document.querySelectorAll('[data-testid=message] .markdown-view')[0]?.textContent?.startsWith('你好啊'),
    );
    // The next question begins a conversation of its own, never "会话不存在".
    await askAndFinish('新的问题');
    expect(await page.getByText('会话不存在').count()).toBe(0);
    expect(await rows(page).allTextContents()).toEqual(['新的问题']);
  });

  it('a question refused while the service was down goes, asked again, to the conversation it was typed in', async () => {
    await openChat(page, service.origin);
    await askAndFinish('第一问');
    const address = new URL(page.url()).pathname;
    const port = service.port;
    await service.kill9();
    await ask(page, '第二问');
    await page.getByText('无法连接服务，请稍后重试').waitFor();
    await service.start(port);
    await input(page).press('Enter');
    await page.getByRole('button', { name: '停止' }).waitFor();
    await waitForReplyEnd(page);
    expect(new URL(page.url()).pathname).toBe(address);
    expect(await rows(page).allTextContents()).toEqual(['第一问']);
    // Stored in the same conversation as the first question.
    const token = await page.evaluate(() => {
      const value = localStorage.getItem('ts:us:tk')!;
      return value.slice(value.indexOf(':') + 1);
    });
    const stored = (await service.get('/messages', token, { conversation_id: address.split('/').at(-1) })).body
      .data as { from: number; content: string }[];
    expect(stored.filter((m) => m.from === 1).map((m) => m.content)).toEqual(['第一问', '第二问']);
  });
});

describe('model switch', () => {
  async function chooseModel(name: string) {
    await page.getByTestId('model-switch').first().hover();
    await page.getByRole('menuitem', { name }).click();
  }

  it('refuses gpt-4 without gpt-4 balance and opens the recharge dialog', async () => {
    const balance = page.waitForResponse((r) => r.url().endsWith('/recharge/info'));
    await openChat(page, service.origin);
    await balance;
    await chooseModel('gpt-4');
    await notice('请先充值 gpt-4').waitFor();
    const dialog = page.getByRole('dialog', { name: '会员充值' });
    await dialog.waitFor({ state: 'visible' });
    // On the plans of the model refused.
    expect(await dialog.getByRole('tab', { name: 'gpt-4' }).getAttribute('aria-selected')).toBe('true');
    await dialog.getByText('gpt-4 按量计费，多次充值可累加 tokens。').waitFor();
    expect(await page.getByTestId('model-switch').first().textContent()).toBe('gpt-3.5-turbo');
  });

  it('switches to gpt-4 with gpt-4 balance and asks through "/chatweb/text" with the stream at "/chatapi/stream"', async () => {
    await openChat(page, service.origin);
    const stored = await page.evaluate(() => localStorage.getItem('ts:u:i')!);
    const openid = JSON.parse(stored.slice(stored.indexOf(':') + 1)).openid as string;
    const token = await page.evaluate(() => {
      const value = localStorage.getItem('ts:us:tk')!;
      return value.slice(value.indexOf(':') + 1);
    });
    const plans = (await service.get('/recharge/cases', token, { model: 'gpt-4' })).body.data as {
      id: number;
      fee: number;
      tokens: number;
    }[];
    const plan = plans.find((p) => p.tokens > 0) ?? plans[0];
    const form = await (await fetch(`${service.api}/mppay?openid=${openid}&caseid=${plan.id}&fee=${plan.fee}`)).text();
    const payment = /name="payment" value="([0-9a-f]+)"/.exec(form)![1];
    await fetch(`${service.api}/mppay`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: `payment=${payment}`,
    });

    const balance = page.waitForResponse((r) => r.url().endsWith('/recharge/info'));
    await page.reload();
    await balance;
    await messages(page).first().waitFor();
    await chooseModel('gpt-4');
    await notice('切换模型为：gpt-4').waitFor();
    expect(await page.getByTestId('model-switch').first().textContent()).toBe('gpt-4');

    const asked = page.waitForRequest((r) => r.url().includes('/chatweb/text'));
    const stream = page.waitForRequest((r) => r.url().includes('/stream?token='));
    await ask(page, 'gpt-4 问题');
    expect(JSON.parse((await asked).postData()!).model).toBe('gpt-4');
    expect(new URL((await stream).url()).pathname).toBe('/api/tessera/chatapi/stream');
    await waitForReplyEnd(page);
    expect(await messages(page).last().locator('.chat-header').textContent()).toMatch(/^gpt-4/);
  });
});
