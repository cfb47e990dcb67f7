// Notices and the confirmation popover in Chromium: a small page built with Vite from the page's own
// foundation modules and style sheet, with showNotice exposed to the test.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium } from '../harness.mjs';
import { buildAndServe } from './probePage';

const foundation = join(import.meta.dirname, '..', '..', 'page', 'foundation');
// Under node_modules so that the small page resolves preact and the toast library like the page does.
const scratch = join(import.meta.dirname, '..', '..', 'node_modules', '.tmp');
mkdirSync(scratch, { recursive: true });
const root = mkdtempSync(join(scratch, 'corvina-notices-'));
let closeServer: (() => Promise<void>) | undefined;
let address = '';
let browser: Browser;

beforeAll(async () => {
  writeFileSync(
    join(root, 'index.html'),
    '<!doctype html><body><div id="root"></div><script type="module" src="./entry.tsx"></script></body>',
  );
  // The page's style sheet, told where the page's classes are (this scratch root is not the page).
  writeFileSync(
    join(root, 'entry.css'),
    `@import ${JSON.stringify(join(foundation, '..', 'styles.css'))};\n@source ${JSON.stringify(foundation)};\n`,
  );
  writeFileSync(
    join(root, 'entry.tsx'),
    `import { render } from 'preact';
     import './entry.css';
     import { NoticeArea, showNotice } from ${JSON.stringify(join(foundation, 'notices.tsx'))};
     import { ConfirmPopover } from ${JSON.stringify(join(foundation, 'ConfirmPopover.tsx'))};
     (window as any).showNotice = showNotice;
     (window as any).confirmed = 0;
     const ask = (id: string, style: string) => (
       <div style={style}>
         <ConfirmPopover question="确定删除此条消息吗？" onConfirm={() => (window as any).confirmed++}>
           <button id={id} type="button">删除</button>
         </ConfirmPopover>
       </div>
     );
     render(
       <>
         <NoticeArea />
         {ask('left', 'position:absolute;left:0;top:300px')}
         {ask('middle', 'position:absolute;left:480px;top:300px')}
         {ask('right', 'position:absolute;right:0;top:300px')}
       </>,
       document.getElementById('root')!,
     );`,
  );
  ({ address, close: closeServer } = await buildAndServe(root));
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
  await closeServer?.();
  rmSync(root, { recursive: true, force: true });
});

async function openWith(reducedMotion: 'reduce' | 'no-preference'): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, reducedMotion });
  const page = await context.newPage();
  await page.goto(address);
  await page.waitForFunction(() => typeof (window as any).showNotice === 'function');
  return page;
}

describe('notice area in Chromium', () => {
  it('stacks newest on top, top centre, 16 px from the edge, 8 px apart, with the notice look', async () => {
    const page = await openWith('reduce');
    await page.evaluate(() => {
      for (const text of ['first', 'second', 'third\nwith a second line']) (window as any).showNotice(text);
    });
    const statuses = page.getByRole('status');
    await expect.poll(() => statuses.count()).toBe(3);
    await page.waitForTimeout(600); // let the entrance settle before measuring positions
    const boxes = await Promise.all(
      [/^third/, /^second$/, /^first$/].map(
        async (text) => (await page.getByRole('status').filter({ hasText: text }).locator('..').boundingBox())!,
      ),
    );
    expect(Math.round(boxes[0].y)).toBe(16);
    expect(Math.round(boxes[1].y - (boxes[0].y + boxes[0].height))).toBe(8);
    expect(Math.round(boxes[2].y - (boxes[1].y + boxes[1].height))).toBe(8);
    for (const box of boxes) expect(Math.round(box.x + box.width / 2)).toBe(500);
    expect(boxes[0].height).toBeGreaterThan(boxes[1].height); // the line break shows

    const look = await page
      .getByRole('status')
      .first()
      .locator('..')
      .evaluate((bar) => {
        const css = getComputedStyle(bar);
        const area = getComputedStyle(bar.closest('[data-rht-toaster]')!);
        return {
          background: css.backgroundColor,
          color: css.color,
          maxWidth: css.maxWidth,
          padding: css.padding,
          radius: css.borderRadius,
          shadow: css.boxShadow !== 'none',
          zIndex: area.zIndex,
          areaClicks: area.pointerEvents,
          live: bar.querySelector('[role=status]')!.getAttribute('aria-live'),
          animation: css.animationName,
        };
      });
    expect(look).toEqual({
      background: 'rgb(255, 255, 255)',
      color: 'rgb(54, 54, 54)',
      maxWidth: '350px',
      padding: '8px 10px',
      radius: '8px',
      shadow: true,
      zIndex: '9999',
      areaClicks: 'none',
      live: 'polite',
      animation: expect.stringMatching(/^go\w+$/), // reduced motion: a fade only
    });
    await page.context().close();
  });

  it('slides and scales in for 0.35 s, and only fades under reduced motion', async () => {
    const entrance = async (mode: 'reduce' | 'no-preference') => {
      const page = await openWith(mode);
      await page.evaluate(() => (window as any).showNotice('moving'));
      const bar = page.getByRole('status').locator('..');
      await bar.waitFor();
      const result = await bar.evaluate((el) => {
        const css = getComputedStyle(el);
        // The keyframes of the running animation, to tell a slide from a fade.
        const rules = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules]);
        const frames = rules.find((r) => r instanceof CSSKeyframesRule && r.name === css.animationName)?.cssText ?? '';
        return {
          duration: css.animationDuration,
          moves: /transform|translate/.test(frames),
          fades: /opacity/.test(frames),
        };
      });
      await page.context().close();
      return result;
    };
    expect(await entrance('no-preference')).toEqual({ duration: '0.35s', moves: true, fades: true });
    expect(await entrance('reduce')).toMatchObject({ moves: false, fades: true });
  });
});

describe('confirm popover in Chromium', () => {
  it.each(['left', 'middle', 'right'])(
    'at the %s of the page it stands above its trigger, inside the viewport',
    async (id) => {
      const page = await openWith('reduce');
      await page.click(`#${id}`);
      const popover = page.getByRole('alertdialog');
      await popover.waitFor();
      const box = (await popover.boundingBox())!;
      const trigger = (await page.locator(`#${id}`).boundingBox())!;
      expect(box.x).toBeGreaterThanOrEqual(8);
      expect(box.x + box.width).toBeLessThanOrEqual(1000 - 8);
      expect(box.y + box.height).toBeLessThanOrEqual(trigger.y);
      if (id === 'middle') expect(Math.round(box.x + box.width / 2)).toBe(Math.round(trigger.x + trigger.width / 2));
      await popover.getByText('确认').click();
      expect(await page.evaluate(() => (window as any).confirmed)).toBe(1);
      expect(await popover.count()).toBe(0);
      await page.context().close();
    },
  );
});
