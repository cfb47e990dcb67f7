// Text in the primary colour against what lies behind it, on every screen and dialog, in both
// themes, in Chromium: each visible piece of it (not inside a disabled control) is at least 4.5:1,
// large text 3:1. The dark palette draws such text in a lighter tint of the primary.
import type { BrowserContext, Page } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { browserWithService } from './browser';

const live = browserWithService();
const { service } = live;
const shots = join(import.meta.dirname, '..', '..', 'test-results', 'screens');

let context: BrowserContext | undefined;
afterEach(async () => {
  await context?.close();
  context = undefined;
});

let visitors = 0;
async function open(theme: string, path: string, width = 1200): Promise<Page> {
  const account = await service.login(`contrast-e2e-${process.pid}-${(visitors += 1)}`);
  context = await live.browser.newContext({ viewport: { width, height: 900 } });
  await context.addInitScript(
    ([token, name]) => {
      if (localStorage.getItem('ts:us:tk') === null) localStorage.setItem('ts:us:tk', token);
      localStorage.setItem('ts:theme', `-1:${name}`);
    },
    [`${account.expires_at}:${account.token}`, theme],
  );
  const page = await context.newPage();
  await page.goto(service.origin + path);
  await page.waitForFunction(() => localStorage.getItem('ts:u:i') !== null);
  return page;
}

/**
 * Every visible text below `root` drawn in the primary colour or its tint, under its least
 * contrast: "text: ratio (colour on colour)".
 */
function lowContrast(page: Page, root: string): Promise<{ found: string[]; checked: number }> {
  return page.evaluate((selector) => {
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
    const luminance = (c: number[]) => {
      const [r, g, b] = c.map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const show = (c: number[]) => `rgb(${c.map((v) => Math.round(v)).join(', ')})`;
    const resolve = (css: string) => {
      const probe = document.createElement('span');
      probe.style.color = css;
      document.body.append(probe);
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return rgba(colour).slice(0, 3).join(',');
    };
    const primaries = new Set([
      resolve('var(--color-primary)'),
      resolve('color-mix(in srgb, var(--color-primary) 45%, white)'),
    ]);
    const found: string[] = [];
    let checked = 0;
    for (const scope of document.querySelectorAll(selector)) {
      for (const element of [scope, ...scope.querySelectorAll('*')]) {
        const own = [...element.childNodes]
          .filter((n) => n.nodeType === Node.TEXT_NODE)
          .map((n) => n.textContent ?? '')
          .join('')
          .trim();
        if (!own || !(element instanceof HTMLElement)) continue;
        if (element.closest(':disabled, [aria-disabled="true"], [aria-hidden="true"], .skeleton')) continue;
        const box = element.getBoundingClientRect();
        const style = getComputedStyle(element);
        if (box.width === 0 || box.height === 0 || style.visibility !== 'visible') continue;
        if (!primaries.has(rgba(style.color).slice(0, 3).join(','))) continue;
        const layers: number[][] = [];
        for (let node: Element | null = element; node; node = node.parentElement) {
          const colour = rgba(getComputedStyle(node).backgroundColor);
          if (colour[3] > 0) layers.push(colour);
          if (colour[3] === 1) break;
        }
        let behind = [255, 255, 255];
        for (const layer of layers.reverse()) behind = over(layer, behind);
        const ink = rgba(style.color);
        for (let node: Element | null = element; node; node = node.parentElement) {
          ink[3] *= Number(getComputedStyle(node).opacity);
        }
        if (ink[3] === 0) continue;
        checked += 1;
        const text = over(ink, behind);
        const [light, dark] = [luminance(text), luminance(behind)].sort((a, b) => b - a);
        const ratio = (light + 0.05) / (dark + 0.05);
        const size = parseFloat(style.fontSize);
        const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
        if (ratio < (large ? 3 : 4.5)) {
          found.push(`${own.slice(0, 20)}: ${ratio.toFixed(2)}:1 (${show(text)} on ${show(behind)})`);
        }
      }
    }
    return { found, checked };
  }, root);
}

// Each screen: how to reach it, and the part of the page it shows.
const screens: [string, string, number, (page: Page) => Promise<void>, string][] = [
  ['chat', '/chat', 1200, async () => undefined, '#root'],
  [
    'creation: discover',
    '/creation',
    1200,
    async (page) => {
      await page.getByRole('main').getByRole('button').filter({ hasText: '翻译助手' }).waitFor();
    },
    '#root',
  ],
  [
    'creation: an app',
    '/creation',
    1200,
    async (page) => {
      await page.getByRole('main').getByRole('button').filter({ hasText: '翻译助手' }).click();
      await page.getByRole('main').getByRole('heading', { name: '翻译助手' }).waitFor();
    },
    '#root',
  ],
  [
    'creation: the editor',
    '/creation/app/new',
    1200,
    async (page) => {
      await page.getByRole('form', { name: '创建应用' }).waitFor();
    },
    '#root',
  ],
  [
    'member',
    '/member',
    390,
    async (page) => {
      await page.getByText('会员充值').waitFor();
    },
    '#root',
  ],
  [
    'recharge',
    '/member',
    390,
    async (page) => {
      await page.getByRole('button', { name: '会员充值' }).click();
      await page.getByRole('radio').first().waitFor();
    },
    'dialog[open], .modal-open',
  ],
  [
    'account',
    '/member',
    390,
    async (page) => {
      await page.getByRole('button', { name: '会员账户' }).click();
      await page.getByRole('dialog').getByText('账户信息').first().waitFor();
    },
    'dialog[open], .modal-open',
  ],
  [
    'settings',
    '/member',
    390,
    async (page) => {
      await page.getByRole('button', { name: '设置' }).click();
      await page.getByRole('dialog').getByText('下载客户端').first().waitFor();
    },
    'dialog[open], .modal-open',
  ],
];

describe('contrast on every screen', () => {
  it.each(['light', 'dark'])('%s: every text in the primary colour is readable', async (theme) => {
    mkdirSync(shots, { recursive: true });
    const failures: string[] = [];
    let checked = 0;
    for (const [name, path, width, reach, root] of screens) {
      const page = await open(theme, path, width);
      await reach(page);
      // Transitions (the dialogs' fade) over.
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(shots, `contrast-${name.replace(/[: ]+/g, '-')}-${theme}.png`) });
      const measured = await lowContrast(page, root);
      checked += measured.checked;
      failures.push(...measured.found.map((entry) => `${name}: ${entry}`));
      await context!.close();
      context = undefined;
    }
    expect(failures).toEqual([]);
    // The navigation's marked entry, plan names, app titles, download names and more were measured.
    expect(checked).toBeGreaterThan(10);
  });
});
