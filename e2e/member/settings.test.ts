// The theme and the settings dialog in Chromium against the stand-in service serving the page build.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { browserWithService } from '../page/browser';

const live = browserWithService();
const { service } = live;

const WHITE = 'rgb(255, 255, 255)';
const DARK_BASE = 'rgb(42, 48, 60)'; // the dark palette's page background, hsl(220 17.647% 20%)

let context: BrowserContext | undefined;
afterEach(async () => {
  await context?.close();
  context = undefined;
});

async function open(browser: Browser, options: { stored?: string; colorScheme?: 'light' | 'dark'; script?: boolean }) {
  context = await browser.newContext({
    viewport: { width: 1200, height: 900 },
    colorScheme: options.colorScheme ?? 'light',
  });
  if (options.stored) {
    await context.addInitScript((stored) => {
      if (!sessionStorage.getItem('seeded')) {
        localStorage.setItem('ts:theme', stored);
        sessionStorage.setItem('seeded', '1');
      }
    }, options.stored);
  }
  const page = await context.newPage();
  // Without the page script only the entry page itself can have set the theme.
  if (options.script === false) await page.route(/\/assets\/index-[0-9a-f]{8}\.js$/, (route) => route.abort());
  await page.goto(`${service.origin}/`);
  return page;
}

const look = (page: Page) =>
  page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    background: getComputedStyle(document.body).backgroundColor,
  }));

describe('theme', () => {
  it.each([
    ['a stored "dark"', '-1:dark', 'light', { theme: 'dark', background: DARK_BASE }],
    ['a stored "light" on a dark system', '-1:light', 'dark', { theme: 'light', background: WHITE }],
    ['nothing stored on a dark system', undefined, 'dark', { theme: null, background: DARK_BASE }],
    ['nothing stored on a light system', undefined, 'light', { theme: null, background: WHITE }],
    ['an expired "dark"', '1:dark', 'light', { theme: null, background: WHITE }],
  ] as const)('%s shows before the page script runs', async (_case, stored, colorScheme, expected) => {
    const page = await open(live.browser, { stored, colorScheme, script: false });
    expect(await look(page)).toEqual(expected);
  });

  it('on a dark desktop the first start is dark with the switch on; its first click gives "light", then "dark", kept after a reload', async () => {
    const page = await open(live.browser, { colorScheme: 'dark' });
    const themeSwitch = page.getByRole('switch', { name: '深色主题' });
    await themeSwitch.waitFor();
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'blue');
    expect(await look(page)).toEqual({ theme: 'blue', background: DARK_BASE });
    // The switch shows the palette in force.
    expect(await themeSwitch.getAttribute('aria-checked')).toBe('true');
    await expect.poll(() => themeSwitch.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgb(51, 51, 51)');
    expect(await page.evaluate(() => localStorage.getItem('ts:theme'))).toBe('-1:blue');

    // The first click changes what is seen.
    await themeSwitch.click();
    expect(await look(page)).toEqual({ theme: 'light', background: WHITE });
    expect(await themeSwitch.getAttribute('aria-checked')).toBe('false');
    await expect
      .poll(() => themeSwitch.evaluate((el) => getComputedStyle(el).backgroundColor))
      .toBe('rgb(204, 204, 204)');
    expect(await page.evaluate(() => localStorage.getItem('ts:theme'))).toBe('-1:light');

    await themeSwitch.click();
    // The track's colour eases in; the page's own colours change at once.
    expect(await look(page)).toEqual({ theme: 'dark', background: DARK_BASE });
    await expect.poll(() => themeSwitch.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgb(51, 51, 51)');
    await expect.poll(() => themeSwitch.evaluate((el) => getComputedStyle(el).borderColor)).toBe('rgb(57, 146, 255)');
    await page.reload();
    await themeSwitch.waitFor();
    expect(await look(page)).toEqual({ theme: 'dark', background: DARK_BASE });
    expect(await themeSwitch.getAttribute('aria-checked')).toBe('true');
  });

  it('on a light desktop the first start is light with the switch off; its first click gives "dark"', async () => {
    const page = await open(live.browser, { colorScheme: 'light' });
    const themeSwitch = page.getByRole('switch', { name: '深色主题' });
    await themeSwitch.waitFor();
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'blue');
    expect(await look(page)).toEqual({ theme: 'blue', background: WHITE });
    expect(await themeSwitch.getAttribute('aria-checked')).toBe('false');
    await themeSwitch.click();
    expect(await look(page)).toEqual({ theme: 'dark', background: DARK_BASE });
  });

  it('a stored name from the accent table is applied with its accent and the switch off', async () => {
    const page = await open(live.browser, { stored: '-1:green' });
    const themeSwitch = page.getByRole('switch', { name: '深色主题' });
    await themeSwitch.waitFor();
    expect(await look(page)).toEqual({ theme: 'green', background: WHITE });
    expect(await themeSwitch.getAttribute('aria-checked')).toBe('false');
    await expect.poll(() => themeSwitch.evaluate((el) => getComputedStyle(el).borderColor)).toBe('rgb(15, 163, 127)');
  });
});

describe('settings dialog', () => {
  it('lists the downloads with their pictures; a card without an address says "无下载资源"', async () => {
    const page = await open(live.browser, {});
    await page.getByRole('button', { name: '设置' }).first().click();
    const settings = page.getByRole('dialog', { name: '设置' });
    await settings.getByText('Corvina for Windows').waitFor();
    const pictures = await settings.locator('button img').evaluateAll((images) =>
      images.map((image) => ({
        src: (image as HTMLImageElement).src,
        loaded: (image as HTMLImageElement).naturalWidth > 0,
      })),
    );
    expect(pictures.map((picture) => picture.loaded)).toEqual([true, true, true]);
    expect(pictures[1]!.src).toMatch(/^data:image\//);
    await settings.getByText('Corvina for Windows').click();
    await page.getByRole('status').filter({ hasText: '无下载资源' }).first().waitFor();

    await settings.getByRole('tab', { name: '加群交流' }).click();
    await settings.getByRole('img', { name: '微信交流群' }).waitFor();
    await settings.getByRole('button', { name: '关闭' }).click();
    await page.getByRole('button', { name: '设置' }).first().click();
    await settings.getByRole('img', { name: '开发者微信' }).waitFor();
    expect(await settings.getByRole('tab', { name: '加群交流' }).getAttribute('aria-selected')).toBe('true');
  });

  it('in a browser a card click downloads the package the operator put in the downloads folder', async () => {
    const folder = join(service.dataDir, 'downloads');
    mkdirSync(folder, { recursive: true });
    const bytes = Buffer.from('!<arch>\ndebian-binary   corvina test package\n');
    writeFileSync(join(folder, 'corvina_1.5.0_amd64.deb'), bytes);
    writeFileSync(
      join(service.dataDir, 'downloads.json'),
      JSON.stringify([
        {
          name: 'linux',
          title: 'Corvina for Linux',
          version: '1.5.0',
          intro: 'deb',
          download_url: `${service.origin}/downloads/corvina_1.5.0_amd64.deb`,
        },
      ]),
    );
    try {
      const page = await open(live.browser, {});
      await page.getByRole('button', { name: '设置' }).first().click();
      const settings = page.getByRole('dialog', { name: '设置' });
      await settings.getByText('Corvina for Linux').waitFor();
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        settings.getByText('Corvina for Linux').click(),
      ]);
      expect(download.suggestedFilename()).toBe('corvina_1.5.0_amd64.deb');
      expect(readFileSync((await download.path())!).equals(bytes)).toBe(true);
      expect(await page.getByRole('status').filter({ hasText: '安装包地址' }).count()).toBe(0);
    } finally {
      rmSync(join(service.dataDir, 'downloads.json'));
    }
  });
});
