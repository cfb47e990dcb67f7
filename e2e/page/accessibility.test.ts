// Every screen and dialog of the page checked by axe-core in Chromium, in both themes at 1200
// and 390 px: no serious or critical violation. The page is signed in with one conversation
// (a question and a reply with code). axe-core (MPL-2.0) is a test-only tool: it is never
// part of the page build.
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { readStream } from '../harness.mjs';
import { browserWithService } from './browser';
import type { BrowserContext } from 'playwright-core';

const axeSource: string = createRequire(import.meta.url)('axe-core').source;

const live = browserWithService();
const { service } = live;
let context: BrowserContext | undefined;
afterEach(() => context?.close());

let account: { token: string; expires_at: number };
beforeAll(async () => {
  account = await service.login(`a11y-e2e-${process.pid}`);
  const asked = await service.ask(account.token, { content: '一个问题：给我一段代码' });
  await readStream(`${service.api}/chatapi/stream?token=${asked.body.data.token}`);
});

async function open(width: number, theme: string, path: string): Promise<Page> {
  // CSP bypassed only so that axe's own script can be added to the page.
  context = await live.browser.newContext({ viewport: { width, height: width > 800 ? 900 : 844 }, bypassCSP: true });
  await context.addInitScript(
    ([token, chosen]) => {
      localStorage.setItem('ts:us:tk', token);
      localStorage.setItem('ts:theme', chosen);
    },
    [`${account.expires_at}:${account.token}`, `${account.expires_at}:${theme}`],
  );
  const page = await context.newPage();
  await page.goto(service.origin + path);
  await page.waitForFunction(() => localStorage.getItem('ts:u:i') !== null);
  return page;
}

interface Finding {
  id: string;
  impact: string;
  help: string;
  targets: string[];
}

async function seriousFindings(page: Page): Promise<Finding[]> {
  // Settled: no transition or typing half way.
  await page.waitForTimeout(400);
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axeSource });
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (c: unknown, o: unknown) => Promise<any> } }).axe;
    const result = await axe.run(document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v: { impact: string }) => v.impact === 'serious' || v.impact === 'critical')
      .map((v: { id: string; impact: string; help: string; nodes: any[] }) => ({
        id: v.id,
        impact: v.impact,
        help: v.help,
        // Each element, with the colours and the ratio where contrast is the fault.
        targets: v.nodes.map((n) => {
          const data = n.any?.[0]?.data;
          const colours = data?.contrastRatio ? ` ${data.fgColor} on ${data.bgColor} ${data.contrastRatio}:1` : '';
          return `${n.target.join(' ')} "${String(n.html).slice(0, 60)}"${colours}`;
        }),
      }));
  });
}

/** The chat screen's side panel, shown: it is laid over the content below 768 px, opened by its menu button. */
async function openSidePanel(page: Page) {
  await page.getByTestId('message').nth(1).waitFor();
  if (!(await page.locator('aside').isVisible())) await page.getByRole('button', { name: '菜单' }).click();
  await page.locator('aside').waitFor();
}

// Each screen: its address and what brings it to the state checked.
const screens: Array<{ name: string; path: string; ready: (page: Page) => Promise<unknown> }> = [
  { name: 'chat', path: '/chat', ready: (page) => page.getByTestId('message').nth(1).waitFor() },
  {
    name: 'chat, a message menu open',
    path: '/chat',
    ready: async (page) => {
      await page.getByTestId('message').nth(1).hover();
      await page.getByTestId('message').nth(1).getByRole('button').first().click();
    },
  },
  { name: 'chat, the side panel open', path: '/chat', ready: openSidePanel },
  {
    name: 'chat, a conversation’s menu open',
    path: '/chat',
    ready: async (page) => {
      await openSidePanel(page);
      await page.locator('aside').getByRole('button', { name: '更多' }).first().click();
      await page.getByRole('menu', { name: '会话操作' }).waitFor();
    },
  },
  {
    name: 'chat, a confirmation open',
    path: '/chat',
    ready: async (page) => {
      await openSidePanel(page);
      await page.locator('aside').getByRole('button', { name: '清空会话' }).click();
      await page.getByRole('alertdialog').waitFor();
    },
  },
  {
    name: 'chat, the model menu open',
    path: '/chat',
    ready: async (page) => {
      await page.getByTestId('message').nth(1).waitFor();
      await page.getByRole('button', { name: 'gpt-3.5-turbo' }).first().click();
      await page.getByRole('menu', { name: '模型' }).waitFor();
    },
  },
  {
    name: 'search with results',
    path: '/chat',
    ready: async (page) => {
      await page.getByTestId('message').nth(1).waitFor();
      await page.keyboard.press('Control+k');
      await page.getByRole('combobox', { name: '搜索会话内容' }).fill('问题');
      await page.getByRole('option').first().waitFor();
    },
  },
  {
    name: 'search, nothing found',
    path: '/chat',
    ready: async (page) => {
      await page.getByTestId('message').nth(1).waitFor();
      await page.keyboard.press('Control+k');
      await page.getByRole('combobox', { name: '搜索会话内容' }).fill('没有这种词');
      await page.getByText('没有找到相关内容').waitFor();
    },
  },
  { name: 'new conversation', path: '/chat/new', ready: (page) => page.getByTestId('message').first().waitFor() },
  { name: 'creation', path: '/creation', ready: (page) => page.waitForLoadState('networkidle') },
  { name: 'app editor', path: '/creation/app/new', ready: (page) => page.locator('textarea').first().waitFor() },
  { name: 'member', path: '/member', ready: (page) => page.waitForLoadState('networkidle') },
  { name: 'not found', path: '/nowhere', ready: (page) => page.waitForLoadState('networkidle') },
];

// Each dialog: the button that opens it on the screen that offers it at that width, the name it
// is announced by, and the tab shown (else its first).
const dialogs: Array<{ opener: string; path: string; shows: RegExp; tab: string }> = [
  { opener: '设置', path: '/chat', shows: /设置/, tab: '' },
  { opener: '账户', path: '/chat', shows: /账户|登录/, tab: '' },
  { opener: '账户', path: '/chat', shows: /账户|登录/, tab: '充值记录' },
  { opener: '账户', path: '/chat', shows: /账户|登录/, tab: '消费记录' },
  { opener: '会员账户', path: '/member', shows: /账户|登录/, tab: '' },
  { opener: '会员账户', path: '/member', shows: /账户|登录/, tab: '消费记录' },
  { opener: '设置', path: '/member', shows: /设置/, tab: '' },
  { opener: '会员充值', path: '/member', shows: /充值/, tab: '' },
];

describe.each([1200, 390])('at %i px', (width) => {
  describe.each(['blue', 'dark'])('%s theme', (theme) => {
    it.each(screens)('$name: no serious or critical violation', async ({ path, ready }) => {
      const page = await open(width, theme, path);
      await ready(page);
      expect(await seriousFindings(page)).toEqual([]);
    });

    it.each(dialogs)(
      'dialog opened by $opener on $path $tab: announced as a dialog, no serious or critical violation',
      async (dialog) => {
        const page = await open(width, theme, dialog.path);
        await page.waitForLoadState('networkidle');
        const opener = page.getByRole('button', { name: dialog.opener, exact: true }).first();
        if (!(await opener.isVisible())) return; // not offered at this width from this screen
        await opener.click();
        const shown = page.getByRole('dialog', { name: dialog.shows });
        await shown.waitFor();
        expect(await shown.getAttribute('aria-modal')).toBe('true');
        if (dialog.tab) {
          await shown.getByRole('tab', { name: dialog.tab }).click();
          await page.waitForLoadState('networkidle');
        }
        expect(await seriousFindings(page)).toEqual([]);
      },
    );
  });
});
