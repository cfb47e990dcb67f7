// The page foundation in Chromium against the stand-in service serving the page build.
import type { BrowserContext, Page, Request } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { browserWithService } from './browser';
import { programVersion } from '../programVersion';

const live = browserWithService();
const { service } = live;

/** Records every API call the page makes. */
function watchCalls(page: Page) {
  const calls: Request[] = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname.startsWith('/api/tessera/')) calls.push(request);
  });
  return {
    to: (path: string) => calls.filter((r) => new URL(r.url()).pathname === `/api/tessera${path}`),
  };
}

const storageOf = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

async function waitForStored(page: Page, key: string) {
  await page.waitForFunction((k) => localStorage.getItem(k) !== null, key);
  return storageOf(page, key);
}

describe('session boot', () => {
  let context: BrowserContext;
  let page: Page;
  let firstFingerprint = '';

  beforeAll(async () => {
    context = await live.browser.newContext({ viewport: { width: 1200, height: 900 } });
    page = await context.newPage();
  });
  afterAll(() => context.close());

  it('the first start signs in once and stores the token with the answer expiry and "blue" with -1', async () => {
    const calls = watchCalls(page);
    const loginAnswer = page.waitForResponse((r) => r.url().endsWith('/api/tessera/user/login'));
    const balance = page.waitForResponse((r) => r.url().endsWith('/api/tessera/recharge/info'));
    await page.goto(`${service.origin}/`);
    const answer = await (await loginAnswer).json();
    expect(answer.code).toBe(0);
    await balance;

    const token = await waitForStored(page, 'ts:us:tk');
    expect(token).toBe(`${answer.data.expires_at}:${answer.data.token}`);
    expect(await storageOf(page, 'ts:theme')).toBe('-1:blue');
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('blue');
    const user = await waitForStored(page, 'ts:u:i');
    expect(JSON.parse(user!.slice(user!.indexOf(':') + 1)).openid).toBe(answer.data.openid);

    const login = calls.to('/user/login');
    expect(login).toHaveLength(1);
    const body = JSON.parse(login[0].postData()!);
    expect(body.platform).toBe('fingerprint');
    expect(body.fingerprint).toMatch(/^[0-9a-f]{32}$/);
    expect(await storageOf(page, 'ts:v:id')).toBe(`-1:${body.fingerprint}`);
    firstFingerprint = body.fingerprint;
    const info = calls.to('/user/info')[0];
    expect(await info.headerValue('authorization')).toBe(`Bearer ${answer.data.token}`);
    expect(await info.headerValue('x-auth-appid')).toBe('2229');
    // Only the four entries of the page persist.
    const keys = await page.evaluate(() => Object.keys(localStorage).sort());
    expect(keys).toEqual(['ts:theme', 'ts:u:i', 'ts:us:tk', 'ts:v:id']);
  });

  it('a reload keeps the token and signs in no more', async () => {
    const before = await storageOf(page, 'ts:us:tk');
    const calls = watchCalls(page);
    const info = page.waitForResponse((r) => r.url().endsWith('/api/tessera/user/info'));
    await page.reload();
    await info;
    await page.waitForLoadState('networkidle');
    expect(calls.to('/user/login')).toHaveLength(0);
    expect(await storageOf(page, 'ts:us:tk')).toBe(before);
    expect(await calls.to('/user/info')[0].headerValue('authorization')).toBe(`Bearer ${before!.split(':')[1]}`);
  });

  it('a later sign-in (the token gone) uses the same visitor id; a cleared storage is a new visitor', async () => {
    await page.evaluate(() => ['ts:us:tk', 'ts:u:i'].forEach((key) => localStorage.removeItem(key)));
    let login = page.waitForRequest((r) => r.url().endsWith('/api/tessera/user/login'));
    await page.reload();
    expect(JSON.parse((await login).postData()!).fingerprint).toBe(firstFingerprint);

    await waitForStored(page, 'ts:us:tk');
    await page.evaluate(() => localStorage.clear());
    login = page.waitForRequest((r) => r.url().endsWith('/api/tessera/user/login'));
    await page.reload();
    const fresh = JSON.parse((await login).postData()!).fingerprint;
    expect(fresh).toMatch(/^[0-9a-f]{32}$/);
    expect(fresh).not.toBe(firstFingerprint);
  });

  it('another browser profile on the same machine is another visitor with another account', async () => {
    const other = await live.browser.newContext({ viewport: { width: 1200, height: 900 } });
    try {
      const otherPage = await other.newPage();
      const answer = otherPage.waitForResponse((r) => r.url().endsWith('/api/tessera/user/login'));
      await otherPage.goto(`${service.origin}/`);
      const otherLogin = await (await answer).json();
      const ours = await waitForStored(page, 'ts:u:i');
      expect(otherLogin.data.openid).not.toBe(JSON.parse(ours!.slice(ours!.indexOf(':') + 1)).openid);
    } finally {
      await other.close();
    }
  });
});

describe('frame', () => {
  let context: BrowserContext;
  beforeAll(async () => {
    context = await live.browser.newContext();
  });
  afterAll(() => context.close());

  async function open(path: string, width: number) {
    const page = await context.newPage();
    await page.setViewportSize({ width, height: 800 });
    await page.goto(`${service.origin}${path}`);
    await page.locator('nav[data-variant=rail]').waitFor({ state: 'attached' });
    return page;
  }
  const labels = (page: Page, variant: string) => page.locator(`nav[data-variant=${variant}] button`).allInnerTexts();

  it('at 767 px the bottom bar shows 对话, 创作, 会员 and the rail is hidden', async () => {
    const page = await open('/', 767);
    expect(await page.locator('nav[data-variant=bar]').isVisible()).toBe(true);
    expect(await page.locator('nav[data-variant=rail]').isVisible()).toBe(false);
    expect((await labels(page, 'bar')).map((t) => t.trim())).toEqual(['对话', '创作', '会员']);
    const bar = await page.locator('nav[data-variant=bar]').boundingBox();
    expect(bar).toMatchObject({ x: 0, y: 800 - 64, width: 767, height: 64 });
    await page.close();
  });

  it('at 768 px the rail shows the logo, 对话, 创作, 账户, 设置 and no 会员', async () => {
    const page = await open('/', 768);
    expect(await page.locator('nav[data-variant=bar]').isVisible()).toBe(false);
    expect(await page.locator('nav[data-variant=rail]').isVisible()).toBe(true);
    expect((await labels(page, 'rail')).map((t) => t.trim())).toEqual(['对话', '创作', '账户', '设置']);
    const logo = page.locator('nav[data-variant=rail] img[alt=corvina]');
    expect((await logo.boundingBox())!.width).toBe(48);
    await page.close();
  });

  it.each([
    ['/creation/app/run?roid=1', '创作'],
    ['/member', '会员'],
    ['/', '对话'],
  ])('opening %s marks %s active', async (path, label) => {
    const page = await open(path, 767);
    await expect.poll(() => page.locator('nav[data-variant=bar] [aria-current=page]').innerText()).toBe(label);
    await page.close();
  });

  it('a click on a route entry moves to its path', async () => {
    const page = await open('/', 1000);
    await page.locator('nav[data-variant=rail]').getByText('创作').click();
    await page.waitForURL(`${service.origin}/creation`);
    await page.close();
  });

  it('an unknown path shows the 404 screen inside the frame', async () => {
    const page = await open('/no/such/page', 1000);
    await page.getByText('页面不存在').waitFor();
    expect(await page.locator('nav[data-variant=rail]').isVisible()).toBe(true);
    await page.close();
  });

  it('a dialog is a bottom sheet at 639 px and a centred box at 640 px; the veil does not close it, "✕" does', async () => {
    const page = await open('/', 1000);
    await page.locator('nav[data-variant=rail]').getByText('设置').click();
    const box = page.locator('.modal-open .modal-box');
    await box.waitFor();
    // (Escape closes it too: e2e/chat/keyboard.test.ts.)
    await page.mouse.click(5, 5); // the veil
    expect(await box.isVisible()).toBe(true);

    await page.setViewportSize({ width: 639, height: 800 });
    await expect.poll(async () => (await box.boundingBox())!.width).toBe(639);
    const sheet = (await box.boundingBox())!;
    expect(sheet.x).toBe(0);
    expect(Math.round(sheet.y + sheet.height)).toBe(800);

    await page.setViewportSize({ width: 640, height: 800 });
    await expect.poll(async () => Math.round((await box.boundingBox())!.width)).toBe(512); // 32rem cap (91.67% is 587)
    const centred = (await box.boundingBox())!;
    expect(Math.round(centred.x + centred.width / 2)).toBe(320);
    expect(Math.round(centred.y + centred.height / 2)).toBe(400);

    await page.locator('.modal-open').getByText('✕').click();
    await expect.poll(() => page.locator('.modal-open').count()).toBe(0);
    await page.close();
  });
});

describe('themes', () => {
  const LIGHT_PRIMARY = 'hsl(258.89 94.378% 51.176%)';
  const DARK_PRIMARY = 'hsl(262.35 80.315% 50.196%)';

  it.each([
    ['blue', 'light', LIGHT_PRIMARY, '#3992ff'],
    ['blue', 'dark', DARK_PRIMARY, '#3992ff'],
    ['light', 'dark', LIGHT_PRIMARY, '#3992ff'],
    ['dark', 'light', DARK_PRIMARY, '#3992ff'],
    ['green', 'light', LIGHT_PRIMARY, '#0fa37f'],
    ['black', 'dark', DARK_PRIMARY, '#343540'],
  ])('stored "%s" with the system preferring %s', async (theme, colorScheme, primary, accent) => {
    const context = await live.browser.newContext({ colorScheme: colorScheme as 'light' | 'dark' });
    const page = await context.newPage();
    await page.goto(`${service.origin}/`);
    await page.evaluate((name) => localStorage.setItem('ts:theme', `-1:${name}`), theme);
    await page.reload();
    await page.waitForFunction((name) => document.documentElement.dataset.theme === name, theme);
    // Resolve both sides to the browser's rgb() form, as the build may rewrite colour notation.
    const resolved = await page.evaluate(
      ([expectedPrimary, expectedAccent]) => {
        const probe = document.createElement('span');
        document.body.append(probe);
        const colour = (value: string) => {
          probe.style.color = value;
          return getComputedStyle(probe).color;
        };
        const result = {
          primary: colour('var(--color-primary)'),
          accent: colour('var(--text-primary)'),
          expectedPrimary: colour(expectedPrimary),
          expectedAccent: colour(expectedAccent),
        };
        probe.remove();
        return result;
      },
      [primary, accent],
    );
    expect([resolved.primary, resolved.accent]).toEqual([resolved.expectedPrimary, resolved.expectedAccent]);
    expect(await storageOf(page, 'ts:theme')).toBe(`-1:${theme}`);
    await context.close();
  });
});

describe('narrow side panel', () => {
  it.each([
    ['/creation', 600, 800],
    ['/chat', 390, 844],
  ])(
    'at %s, %i px: the top bar menu lays the panel over three quarters of the width on a dimmed backdrop; a tap there or Escape closes it',
    async (path, width, height) => {
      const context = await live.browser.newContext({ viewport: { width, height } });
      const page = await context.newPage();
      await page.goto(`${service.origin}${path}`);
      const aside = page.locator('aside');
      await page.getByLabel('菜单').waitFor();
      // The chat's welcome hides the panel once typed in: let it finish first.
      if (path === '/chat') await page.getByText('你有什么想问我的？').waitFor();
      expect(await aside.count()).toBe(0); // hidden at boot on a narrow viewport
      await page.getByLabel('菜单').click();
      await aside.waitFor();
      const box = (await aside.boundingBox())!;
      expect([box.x, box.y, box.width, box.height]).toEqual([0, 0, width * 0.75, height]);
      expect(await aside.getByText('Corvina', { exact: true }).isVisible()).toBe(true);
      // Nothing lies over the panel: not the top bar, not the bottom bar.
      const onTop = await page.evaluate(
        ([w, h]) =>
          [
            [20, 20],
            [20, h - 10],
            [w * 0.75 - 20, h / 2],
          ].every(([x, y]) => document.elementFromPoint(x, y)?.closest('aside') !== null),
        [width, height],
      );
      expect(onTop).toBe(true);
      expect(await aside.getByText(`v${programVersion}`).isVisible()).toBe(true);
      // Beside the panel, the top bar, the content and the bottom bar all lie under a dark veil.
      const beside = await page.evaluate(
        ([w, h]) =>
          [20, h / 2, h - 10].map((y) => {
            const hit = document.elementFromPoint(w - 10, y)!;
            return { testId: hit.getAttribute('data-testid'), veil: getComputedStyle(hit).backgroundColor };
          }),
        [width, height],
      );
      for (const point of beside) {
        expect(point.testId).toBe('side-panel-backdrop');
        expect(point.veil).toMatch(/^(rgba\(0, 0, 0, 0\.4\)|oklab\(0 0 0 \/ 0\.4\)|color\(srgb 0 0 0 \/ 0\.4\))$/);
      }
      const address = page.url();
      await page.mouse.click(width - 10, height - 10); // over the bottom bar: closes, does not navigate
      await expect.poll(() => aside.count()).toBe(0);
      expect(page.url()).toBe(address);
      expect(await page.getByTestId('side-panel-backdrop').count()).toBe(0);
      // Escape closes it too.
      await page.getByLabel('菜单').click();
      await aside.waitFor();
      await page.keyboard.press('Escape');
      await expect.poll(() => aside.count()).toBe(0);
      expect(page.url()).toBe(address);
      await context.close();
    },
  );
});

describe('WeChat', () => {
  const wechatSite = 'https://wx.corvina.invalid/';

  it.each([
    ['WeChat', 'Mozilla/5.0 (Linux; Android 13) AppleWebKit/537.36 MicroMessenger/8.0.47', true],
    ['WeChat developer tools', 'Mozilla/5.0 MicroMessenger/8.0 wechatdevtools/1.06', false],
    ['a desktop browser', 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120', false],
  ])('%s: redirect to the in-WeChat site by replacement is %s', async (_name, userAgent, redirects) => {
    const context = await live.browser.newContext({ userAgent });
    const page = await context.newPage();
    let reached = false;
    await page.route(`${wechatSite}**`, (route) => {
      reached = true;
      return route.fulfill({ contentType: 'text/html', body: '<p>wx</p>' });
    });
    await page.goto('about:blank');
    await page.goto(`${service.origin}/chat`);
    if (redirects) {
      await page.waitForURL(wechatSite);
      // The page replaced itself: going back leaves the service's origin entirely.
      await page.goBack();
      expect(page.url()).toBe('about:blank');
    } else {
      await page.locator('nav[data-variant=rail]').waitFor({ state: 'attached' });
      await page.waitForLoadState('networkidle');
      expect(reached).toBe(false);
      expect(page.url()).toBe(`${service.origin}/chat`);
    }
    await context.close();
  });
});
