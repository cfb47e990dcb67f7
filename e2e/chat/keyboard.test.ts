// The chat screen by keyboard in Chromium: the Tab order at each layout, Escape on every kind of
// overlay, and the one focus ring in both themes.
import type { BrowserContext, Page } from 'playwright-core';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { browserWithService } from '../page/browser';
import { input, messages, openChat } from './chatPage';
import { readStream } from '../harness.mjs';

const live = browserWithService();
const { service } = live;
let context: BrowserContext | undefined;
afterEach(() => context?.close());

// One account with two conversations, asked over the API; the newer one opens first.
let account: { token: string; expires_at: number };
beforeAll(async () => {
  account = await service.login(`keyboard-e2e-${process.pid}`);
  for (const question of ['较早的会话', '最新的会话']) {
    const asked = await service.ask(account.token, { content: question });
    await readStream(`${service.api}/chatapi/stream?token=${asked.body.data.token}`);
  }
});

// The open conversation's messages are fixed here, so the controls inside them are known: a
// question, a reply with a link and a code block that is a context start.
const shownMessages = [
  { message_id: 1, conversation_id: 0, from: 1, content: '问题', model: 'gpt-3.5-turbo', created_at: 1 },
  {
    message_id: 2,
    conversation_id: 0,
    from: 2,
    content: '见 [链接](https://example.com)\n\n```js\nlet a = 1;\n```',
    model: 'gpt-3.5-turbo',
    created_at: 2,
    is_cut: 1,
  },
];

async function openScreen(width: number, height: number, theme = 'light'): Promise<Page> {
  context = await live.browser.newContext({ viewport: { width, height } });
  await context.addInitScript(
    ([token, chosen]) => {
      if (localStorage.getItem('ts:us:tk') === null) localStorage.setItem('ts:us:tk', token);
      localStorage.setItem('ts:theme', chosen);
    },
    [`${account.expires_at}:${account.token}`, `${account.expires_at}:${theme}`],
  );
  const page = await context.newPage();
  await page.route('**/api/tessera/messages?**', (route) =>
    route.fulfill({ json: { code: 0, message: 'ok', data: shownMessages } }),
  );
  await openChat(page, service.origin);
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=message]').length === 2);
  await page.locator('.code-block-copy').waitFor();
  return page;
}

/** The focused element as "role name", the way a screen reader would announce it. */
function focused(page: Page): Promise<string> {
  return page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    if (!element || element === document.body) return 'body';
    const roles: Record<string, string> = { BUTTON: 'button', A: 'link', TEXTAREA: 'textbox', INPUT: 'textbox' };
    const role = element.getAttribute('role') ?? roles[element.tagName] ?? element.tagName.toLowerCase();
    const name = (element.getAttribute('aria-label') ?? element.textContent ?? '').replace(/\s+/g, ' ').trim();
    return `${role} ${name}`;
  });
}

/** Puts the keyboard's starting point at the top of the page, as on a fresh load. */
async function fromTheTop(page: Page): Promise<void> {
  await page.evaluate(() => {
    const start = document.createElement('span');
    start.tabIndex = -1;
    document.body.prepend(start);
    start.focus();
    start.blur();
    start.remove();
  });
}

/** Presses Tab from the top of the page until the focus leaves the page; the stops in order. */
async function tabSequence(page: Page): Promise<string[]> {
  await fromTheTop(page);
  const stops: string[] = [];
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press('Tab');
    const stop = await focused(page);
    if (stop === 'body' || (stops.includes(stop) && stop === stops[0])) break;
    stops.push(stop);
  }
  return stops;
}

const messageStops = [
  'button 复制',
  'button 复制纯文本',
  'button 删除',
  'button 编辑',
  'link 链接',
  'button Copy',
  'group 代码 js',
  'button 复制',
  'button 复制纯文本',
  'button 重新生成',
  'button 删除',
  'button 开启新的对话上下文',
  'button 新的对话上下文',
];
const sidePanelStops = [
  'switch 深色主题',
  'button 搜索',
  'button 最新的会话',
  'button 更多',
  'button 新建会话',
  'button 清空会话',
];
const composerStops = ['textbox 问题', 'button 发送'];

describe('the Tab order', () => {
  it.each([
    [
      'wide: rail, side panel, header, messages, composer',
      1200,
      900,
      false,
      [
        'button 对话',
        'button 创作',
        'button 账户',
        'button 设置',
        ...sidePanelStops,
        'button 菜单',
        'button gpt-3.5-turbo',
        'button 新建会话',
        ...messageStops,
        ...composerStops,
      ],
    ],
    [
      'narrow: bottom bar, top bar, messages, composer',
      390,
      844,
      false,
      [
        'button 对话',
        'button 创作',
        'button 会员',
        'button 菜单',
        'button gpt-3.5-turbo',
        ...messageStops,
        ...composerStops,
      ],
    ],
    [
      'narrow with the side panel open: bottom bar, side panel, top bar, messages, composer',
      390,
      844,
      true,
      [
        'button 对话',
        'button 创作',
        'button 会员',
        ...sidePanelStops,
        'button 菜单',
        'button gpt-3.5-turbo',
        ...messageStops,
        ...composerStops,
      ],
    ],
  ])('%s', async (_name, width, height, openPanel, expected) => {
    const page = await openScreen(width, height);
    if (openPanel) await page.getByRole('button', { name: '菜单' }).click();
    expect(await tabSequence(page)).toEqual(expected);
  });

  it('one row of the list is a Tab stop; the arrow keys move between rows and Enter opens one', async () => {
    const page = await openScreen(1200, 900);
    const row = (title: string) => page.getByRole('button', { name: title, exact: true });
    await row('最新的会话').focus();
    await page.keyboard.press('ArrowDown');
    expect(await focused(page)).toBe('button 较早的会话');
    expect(await row('较早的会话').getAttribute('tabindex')).toBe('0');
    expect(await row('最新的会话').getAttribute('tabindex')).toBe('-1');
    await page.keyboard.press('ArrowDown'); // the last row stays
    expect(await focused(page)).toBe('button 较早的会话');
    await page.keyboard.press('Home');
    expect(await focused(page)).toBe('button 最新的会话');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.waitForURL(/\/chat\/\d+$/);
    await page.waitForFunction(() => document.querySelector('[aria-current=true]')?.textContent === '较早的会话');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.querySelector('[aria-current=true]')?.textContent === '最新的会话');
  });
});

describe('Escape', () => {
  // Each overlay: how the keyboard opens it, what shows, and where the focus returns.
  it.each([
    ['the conversation menu', 'button 更多', 'menu', 'menuitem 删除会话'],
    ['the clear confirmation', 'button 清空会话', 'alertdialog', 'button 算了'],
    ["a message's delete confirmation", 'button 删除', 'alertdialog', 'button 算了'],
    ['the context-start divider confirmation', 'button 新的对话上下文', 'alertdialog', 'button 算了'],
    ['the model menu', 'button gpt-3.5-turbo', 'menu', 'menuitem gpt-4'],
    ['the account dialog', 'button 账户', 'dialog', 'button 关闭'],
    ['the settings dialog', 'button 设置', 'dialog', 'button 关闭'],
  ])('closes %s and gives the focus back to its opener', async (_name, opener, role, focusInside) => {
    const page = await openScreen(1200, 900);
    const stops = await tabSequence(page);
    // Reach the opener by Tab, as a keyboard user does.
    await fromTheTop(page);
    for (let i = 0; i <= stops.indexOf(opener); i++) await page.keyboard.press('Tab');
    expect(await focused(page)).toBe(opener);
    await page.keyboard.press('Enter');
    const overlay = page.getByRole(role as 'menu' | 'alertdialog' | 'dialog');
    await overlay.waitFor();
    await expect.poll(() => focused(page)).toBe(focusInside);
    await page.keyboard.press('Escape');
    await overlay.waitFor({ state: role === 'dialog' ? 'hidden' : 'detached' });
    await expect.poll(() => focused(page)).toBe(opener);
  });

  it('inside the conversation menu closes the confirmation first, then the menu', async () => {
    const page = await openScreen(1200, 900);
    await page.getByRole('button', { name: '更多' }).first().focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter'); // "删除会话" asks
    await page.getByRole('alertdialog').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('alertdialog').waitFor({ state: 'detached' });
    expect(await page.getByRole('menu').count()).toBe(1);
    expect(await focused(page)).toBe('menuitem 删除会话');
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('button 更多');
  });

  it('inside a dialog, Tab stays in the dialog', async () => {
    const page = await openScreen(1200, 900);
    await page.getByRole('button', { name: '设置' }).focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: '设置' });
    await dialog.waitFor();
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      expect(await dialog.evaluate((box) => box.contains(document.activeElement))).toBe(true);
    }
    await page.keyboard.press('Shift+Tab');
    expect(await dialog.evaluate((box) => box.contains(document.activeElement))).toBe(true);
  });
});

describe('the focus ring', () => {
  // WCAG relative luminance of a computed "rgb(...)" colour, and the contrast of two.
  const luminance = (colour: string) => {
    const [r, g, b] = colour
      .match(/[\d.]+/g)!
      .slice(0, 3)
      .map((v) => {
        const c = Number(v) / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a: string, b: string) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };

  it.each(['light', 'dark'])('is one and the same visible ring on every stop in the %s theme', async (theme) => {
    const page = await openScreen(1200, 900, theme);
    const stops = await tabSequence(page);
    await fromTheTop(page);
    const rings = new Set<string>();
    for (const stop of stops) {
      await page.keyboard.press('Tab');
      const [ring, background, unfocusedBackground] = await page.evaluate(async () => {
        // Some controls ease their colours in; the ring is what stays.
        const settled = () => Promise.all(element.getAnimations().map((animation) => animation.finished));
        const element = document.activeElement as HTMLElement;
        await settled();
        const look = (style: CSSStyleDeclaration) => `${style.backgroundColor} ${style.color} ${style.borderColor}`;
        const style = getComputedStyle(element);
        const focusedLook = [
          `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} ${style.outlineOffset} | ${style.boxShadow}`,
          look(style),
        ];
        element.blur();
        await settled();
        const unfocused = look(getComputedStyle(element));
        element.focus();
        return [...focusedLook, unfocused];
      });
      // The ring is the whole mark: the focus changes no colour.
      expect(background, stop).toBe(unfocusedBackground);
      expect(ring, stop).toMatch(/^solid 2px rgb/);
      rings.add(ring);
    }
    expect([...rings]).toHaveLength(1);
    const [ring] = rings;
    const ringColour = ring.split(' ').slice(2, 5).join(' ');
    const page100 = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(contrast(ringColour, page100)).toBeGreaterThanOrEqual(3);
  });

  it('does not show for a mouse click on a button, but does in the text field', async () => {
    const page = await openScreen(1200, 900);
    await page.getByRole('button', { name: '清空会话' }).click();
    expect(await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle)).toBe('none');
    await page.keyboard.press('Escape');
    await input(page).click();
    expect(await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle)).toBe('solid');
    expect(await messages(page).count()).toBe(2);
  });
});
