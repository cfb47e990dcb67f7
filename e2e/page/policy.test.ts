// The page build under the service's content security policy, in Chromium: every screen works
// with nothing refused, and no other site can frame the page.
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { browserWithService } from './browser';
import { ask, lastBubbleText, openChat, waitForReplyEnd } from '../chat/chatPage';

const live = browserWithService(['--offline-pace-ms', '2', '--offline-piece-bytes', '200']);
const { service } = live;

describe('content security policy', () => {
  let context: BrowserContext;
  let page: Page;
  const violations: string[] = [];

  beforeAll(async () => {
    context = await live.browser.newContext({ viewport: { width: 1200, height: 900 } });
    // Reported by the document itself, so inline styles, scripts, fetches and images all count.
    await context.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (event) => {
        (window as any).__violations = [
          ...((window as any).__violations ?? []),
          `${event.violatedDirective} ${event.blockedURI}`,
        ];
      });
    });
    page = await context.newPage();
    page.on('console', (message) => {
      if (/Content Security Policy/i.test(message.text())) violations.push(message.text());
    });
  });
  afterAll(() => context.close());

  const pageViolations = async () => [
    ...violations,
    ...((await page.evaluate(() => (window as any).__violations ?? [])) as string[]),
  ];

  it('the page is served with the policy and works with nothing refused: asking, a highlighted reply, creation, member', async () => {
    const response = await page.goto(service.origin + '/chat');
    expect(response!.headers()['content-security-policy']).toContain("default-src 'self'");
    await openChat(page, service.origin);
    await ask(page, 'show me some code');
    await waitForReplyEnd(page);
    expect(await lastBubbleText(page)).toContain('以上就是我的回答');
    // The highlighted code blocks (grammar chunks loaded on demand) are on screen.
    await page.locator('.markdown-view pre code').first().waitFor();
    for (const path of ['/creation', '/member']) {
      await page.goto(service.origin + path);
      await page.waitForLoadState('networkidle');
      expect(await pageViolations()).toEqual([]);
    }
    expect(await pageViolations()).toEqual([]);
  });

  it('another site cannot frame the page', async () => {
    const framer = await context.newPage();
    // A page of another origin (about:blank's opaque one) that tries to show the service in a frame.
    const answered = framer.waitForEvent('response', (r) => r.url().startsWith(`${service.origin}/chat`));
    await framer.setContent(`<iframe id="f" src="${service.origin}/chat" width="400" height="300"></iframe>`);
    expect((await answered).headers()['x-frame-options']).toBe('DENY');
    await framer.waitForLoadState('load');
    const frame = framer.frames().find((f) => f !== framer.mainFrame());
    // Blocked frames show the browser's error page, never the app.
    const hasApp = await frame!.evaluate(() => !!document.getElementById('root')).catch(() => false);
    expect(hasApp).toBe(false);
    await framer.close();
  });
});
