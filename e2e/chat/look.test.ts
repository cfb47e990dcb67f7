// What a careful user sees of the chat screen in Chromium, at every width the window or a phone
// gives: every menu and popover inside the viewport, opaque and on top, the confirmations inside
// the visible list; the side panel's footer buttons as equal halves with one-line labels.
import type { Locator, Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { browserWithService } from '../page/browser';
import { messages } from './chatPage';
import { readStream } from '../harness.mjs';

const live = browserWithService();
const { service } = live;
let token = '';
let expiresAt = 0;
let conversationId = '';

// A conversation of two questions and replies, long enough to scroll at every width; the first
// question holds a table and code as well.
beforeAll(async () => {
  const account = await service.login(`look-e2e-${process.pid}`);
  token = account.token;
  expiresAt = account.expires_at;
  const questions = [
    "| 列 | 值 |\n|---|---|\n| a | `x` |\n\n```js\n// 注释\nlet a = 'x' + f(1);\n```\n\n坏公式 $\\frac{1}{$",
    '第二个问题，见 [示例](https://example.com/)，坏公式 $\\frac{1}{$',
  ];
  for (const content of questions) {
    const asked = await service.ask(token, { content, ...(conversationId ? { conversation_id: conversationId } : {}) });
    conversationId ||= String(asked.body.data.conversation_id);
    await readStream(`${service.api}/chatapi/stream?token=${asked.body.data.token}`);
  }
});

async function openConversation(width: number, height: number, theme = 'light'): Promise<Page> {
  const context = await live.browser.newContext({ viewport: { width, height } });
  await context.addInitScript(
    ([session, name]) => {
      localStorage.setItem('ts:us:tk', session);
      localStorage.setItem('ts:theme', `-1:${name}`);
    },
    [`${expiresAt}:${token}`, theme],
  );
  const page = await context.newPage();
  await page.goto(`${service.origin}/chat/${conversationId}`);
  await messages(page).last().getByRole('table').waitFor();
  return page;
}

/** The first message, scrolled into view (the list draws only the messages near the view). */
async function firstMessage(page: Page): Promise<Locator> {
  const slot = page.locator('[data-index="0"]');
  await slot.evaluate((element) => element.scrollIntoView({ block: 'start' }));
  const first = slot.getByTestId('message');
  await first.waitFor();
  return first;
}

interface BoxReport {
  left: number;
  top: number;
  right: number;
  bottom: number;
  /** The product of its own and its ancestors' opacity. */
  opacity: number;
  /** Whether the box itself is what lies at its corners and centre. */
  onTop: boolean;
  /** The visible part of the nearest scrolling area around `within`, when asked. */
  area?: { top: number; bottom: number };
}

async function report(locator: Locator, within?: Locator): Promise<BoxReport> {
  const inside = within ? await within.elementHandle() : null;
  return locator.evaluate((element, inside) => {
    const box = element.getBoundingClientRect();
    let opacity = 1;
    for (let node: Element | null = element; node; node = node.parentElement) {
      opacity *= Number(getComputedStyle(node).opacity);
    }
    const points = [
      [box.left + 8, box.top + 8],
      [box.right - 8, box.top + 8],
      [box.left + 8, box.bottom - 8],
      [box.right - 8, box.bottom - 8],
      [(box.left + box.right) / 2, (box.top + box.bottom) / 2],
    ];
    const onTop = points.every(([x, y]) => element.contains(document.elementFromPoint(x, y)));
    let area: { top: number; bottom: number } | undefined;
    for (let node = inside?.parentElement ?? null; node; node = node.parentElement) {
      if (/auto|scroll/.test(getComputedStyle(node).overflowY)) {
        const rect = node.getBoundingClientRect();
        area = { top: Math.max(rect.top, 0), bottom: Math.min(rect.bottom, innerHeight) };
        break;
      }
    }
    return { left: box.left, top: box.top, right: box.right, bottom: box.bottom, opacity, onTop, area };
  }, inside);
}

function expectInside(what: string, box: BoxReport, width: number, height: number) {
  const where = `${what} at ${width}×${height}: ${JSON.stringify(box)}`;
  expect(box.left, where).toBeGreaterThanOrEqual(0);
  expect(box.top, where).toBeGreaterThanOrEqual(0);
  expect(box.right, where).toBeLessThanOrEqual(width);
  expect(box.bottom, where).toBeLessThanOrEqual(height);
  expect(box.opacity, where).toBe(1);
  expect(box.onTop, where).toBe(true);
  if (box.area) {
    expect(box.top, where).toBeGreaterThanOrEqual(box.area.top);
    expect(box.bottom, where).toBeLessThanOrEqual(box.area.bottom);
  }
}

const confirmation = (page: Page) => page.getByRole('alertdialog');

/** Opens the side panel on a narrow viewport (from 768 px up it is open). */
async function showSidePanel(page: Page, width: number) {
  if (width < 768 && (await page.locator('aside').count()) === 0) {
    await page.getByRole('button', { name: '菜单' }).click();
    await page.locator('aside').waitFor();
  }
}

async function hideSidePanel(page: Page, width: number) {
  if (width < 768) {
    await page.getByTestId('side-panel-backdrop').click({ position: { x: width - 5, y: 200 } });
    await page.locator('aside').waitFor({ state: 'detached' });
  }
}

// Each opener opens one menu or popover, returns its box (with the list it must stay inside), and closes it.
const openers: [string, (page: Page, width: number) => Promise<BoxReport>][] = [
  [
    'model menu',
    async (page) => {
      const button = page.getByTestId('model-switch').locator('visible=true');
      await button.click();
      const box = await report(page.getByRole('menu', { name: '模型' }));
      await button.click();
      return box;
    },
  ],
  [
    'delete confirmation of the first message, scrolled to the top of the list',
    async (page) => {
      const first = await firstMessage(page);
      const row = first.getByRole('list', { name: '消息操作' });
      await row.evaluate((element) => element.scrollIntoView({ block: 'start' }));
      await row.getByRole('button', { name: '删除' }).click();
      const box = await report(confirmation(page), first);
      await confirmation(page).getByRole('button', { name: '算了' }).click();
      return box;
    },
  ],
  [
    'context-start confirmation of the last reply',
    async (page) => {
      const last = messages(page).last();
      await last.evaluate((item) => item.scrollIntoView({ block: 'end' }));
      await last.getByRole('button', { name: '开启新的对话上下文' }).click();
      const box = await report(confirmation(page), last);
      await confirmation(page).getByRole('button', { name: '算了' }).click();
      return box;
    },
  ],
  [
    'conversation row menu',
    async (page, width) => {
      await showSidePanel(page, width);
      const more = page.getByRole('button', { name: '更多' }).first();
      await more.click();
      const menu = page.getByRole('menu', { name: '会话操作' });
      const box = await report(menu);
      await more.click();
      return box;
    },
  ],
  [
    'the row menu\'s "删除会话" confirmation',
    async (page, width) => {
      await showSidePanel(page, width);
      const more = page.getByRole('button', { name: '更多' }).first();
      await more.click();
      await page.getByRole('menuitem', { name: '删除会话' }).click();
      const box = await report(confirmation(page));
      await confirmation(page).getByRole('button', { name: '算了' }).click();
      await more.click();
      return box;
    },
  ],
  [
    '"清空会话" confirmation',
    async (page, width) => {
      await showSidePanel(page, width);
      await page.getByRole('button', { name: '清空会话' }).click();
      const box = await report(confirmation(page));
      await confirmation(page).getByRole('button', { name: '算了' }).click();
      await hideSidePanel(page, width);
      return box;
    },
  ],
  [
    'theme switch',
    async (page, width) => {
      await showSidePanel(page, width);
      const box = await report(page.getByRole('switch', { name: '深色主题' }));
      await hideSidePanel(page, width);
      return box;
    },
  ],
];

describe('boxes at every width', () => {
  it.each([
    [1200, 900],
    [960, 780],
    [768, 900],
    [767, 900],
    [390, 844],
  ])('at %i×%i every menu and popover lies inside the viewport, opaque and on top', async (width, height) => {
    const page = await openConversation(width, height);
    for (const [what, open] of openers) {
      expectInside(what, await open(page, width), width, height);
      expect(await confirmation(page).count(), what).toBe(0);
    }

    // The side panel's footer: two equal halves, each label on one line inside its button.
    await showSidePanel(page, width);
    const footer = await page
      .locator('aside')
      .getByRole('button', { name: /^(新建会话|清空会话)$/ })
      .evaluateAll((buttons) =>
        buttons.map((button) => {
          const label = [...button.childNodes].find(
            (node) => node.nodeType === Node.TEXT_NODE && node.textContent!.trim(),
          )!;
          const range = document.createRange();
          range.selectNodeContents(label);
          const box = button.getBoundingClientRect();
          const text = range.getBoundingClientRect();
          return {
            width: Math.round(box.width),
            lines: range.getClientRects().length,
            inside: text.left >= box.left && text.right <= box.right,
          };
        }),
      );
    expect(footer).toHaveLength(2);
    expect(footer[0].width).toBe(footer[1].width);
    expect(footer.map((b) => [b.lines, b.inside])).toEqual([
      [1, true],
      [1, true],
    ]);
    await page.context().close();
  });
});

// Text against what lies behind it: the text colour (with the opacity of the element and its
// ancestors) over the backgrounds from the element up to the first opaque one.
interface Contrast {
  ratio: number;
  text: string;
  behind: string;
}

function measureContrast(target: Locator): Promise<Contrast> {
  return target.evaluate((element) => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const paint = canvas.getContext('2d', { willReadFrequently: true })!;
    const rgba = (css: string) => {
      paint.clearRect(0, 0, 1, 1);
      paint.fillStyle = css;
      paint.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = paint.getImageData(0, 0, 1, 1).data;
      return [r, g, b, a / 255];
    };
    const over = (top: number[], under: number[]) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3]));
    const layers: number[][] = [];
    for (let node: Element | null = element; node; node = node.parentElement) {
      const colour = rgba(getComputedStyle(node).backgroundColor);
      if (colour[3] > 0) layers.push(colour);
      if (colour[3] === 1) break;
    }
    let behind = [255, 255, 255];
    for (const layer of layers.reverse()) behind = over(layer, behind);
    const ink = rgba(getComputedStyle(element).color);
    for (let node: Element | null = element; node; node = node.parentElement) {
      ink[3] *= Number(getComputedStyle(node).opacity);
    }
    const text = over(ink, behind);
    const luminance = (c: number[]) => {
      const [r, g, b] = c.map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [light, dark] = [luminance(text), luminance(behind)].sort((a, b) => b - a);
    const show = (c: number[]) => `rgb(${c.map((v) => Math.round(v)).join(', ')})`;
    return { ratio: (light + 0.05) / (dark + 0.05), text: show(text), behind: show(behind) };
  });
}

const answer = (page: Page) => messages(page).last();
const question = (page: Page) => page.locator('[data-index="0"]').getByTestId('message');
const actions = (message: Locator) => message.getByRole('list', { name: '消息操作' });

// Each pair: where the text is and the least contrast it needs (4.5:1 for text, 3:1 for icons).
const pairs: [string, (page: Page) => Locator, number][] = [
  ['table header in a reply', (page) => answer(page).locator('th').first(), 4.5],
  ['table cell in a reply', (page) => answer(page).locator('td').first(), 4.5],
  ['table header in a question', (page) => question(page).locator('th').first(), 4.5],
  ['table cell in a question', (page) => question(page).locator('td').first(), 4.5],
  ['inline code in a reply', (page) => answer(page).locator('.inline-code').first(), 4.5],
  ['inline code in a question', (page) => question(page).locator('.inline-code').first(), 4.5],
  ['code block text', (page) => question(page).locator('.code-box').first(), 4.5],
  ['code block comment', (page) => question(page).locator('.token.comment').first(), 4.5],
  ['code block keyword', (page) => question(page).locator('.token.keyword').first(), 4.5],
  ['code block string', (page) => question(page).locator('.token.string').first(), 4.5],
  ['code block function', (page) => question(page).locator('.token.function').first(), 4.5],
  ['code block number', (page) => question(page).locator('.token.number').first(), 4.5],
  ['code block header', (page) => question(page).locator('.code-block-label').first(), 4.5],
  ['version badge', (page) => page.locator('aside .badge'), 4.5],
  ['product name', (page) => page.locator('aside').getByText('Corvina', { exact: true }), 3],
  ['reply model', (page) => answer(page).locator('.chat-header span').first(), 4.5],
  ['message time', (page) => answer(page).locator('time'), 4.5],
  ['action row icon', (page) => actions(answer(page)).locator('svg').first(), 3],
  ['link in a reply', (page) => answer(page).locator('a[href="https://example.com/"]').first(), 4.5],
  ['heading in a reply', (page) => answer(page).locator('h2').first(), 4.5],
  ['broken formula in a reply', (page) => answer(page).locator('.formula-error').first(), 4.5],
  ['broken formula in a question', (page) => question(page).locator('.formula-error').first(), 4.5],
];

describe('links and headings in replies', () => {
  it.each(['light', 'dark'])('%s: a link is coloured and underlined, a heading larger and bold', async (theme) => {
    const page = await openConversation(1200, 900, theme);
    await answer(page).evaluate((element) => element.scrollIntoView({ block: 'end' }));
    const look = await answer(page).evaluate((element) => {
      const style = (selector: string) => getComputedStyle(element.querySelector(selector)!);
      const link = style('a[href="https://example.com/"]');
      const text = style('.markdown-view p');
      const heading = style('.markdown-view h2');
      return {
        linkColour: link.color,
        linkLine: link.textDecorationLine,
        textColour: text.color,
        textSize: parseFloat(text.fontSize),
        headingSize: parseFloat(heading.fontSize),
        headingWeight: Number(heading.fontWeight),
      };
    });
    expect(look.linkColour).not.toBe(look.textColour);
    expect(look.linkLine).toBe('underline');
    expect(look.headingSize).toBeGreaterThan(look.textSize * 1.2);
    expect(look.headingWeight).toBeGreaterThanOrEqual(600);
    await page.context().close();
  });
});

describe('contrast in both themes', () => {
  it.each(['light', 'dark'])('%s: every text and icon pair is readable', async (theme) => {
    const page = await openConversation(1200, 900, theme);
    const slot = page.locator('[data-index="0"]');
    await slot.evaluate((element) => element.scrollIntoView({ block: 'start' }));
    await question(page).locator('th').first().waitFor();
    const failures: string[] = [];
    for (const [what, locate, least] of pairs) {
      const target = locate(page);
      if (/question/.test(what) || /^code block/.test(what)) {
        await slot.evaluate((element) => element.scrollIntoView({ block: 'start' }));
      } else {
        await answer(page).evaluate((element) => element.scrollIntoView({ block: 'end' }));
      }
      const measured = await measureContrast(target);
      if (measured.ratio < least)
        failures.push(`${what}: ${measured.ratio.toFixed(2)}:1 (${measured.text} on ${measured.behind})`);
    }
    expect(failures).toEqual([]);
    await page.context().close();
  });
});
