// The creation section in Chromium against the stand-in service serving the page build.
import type { BrowserContext, Page } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { browserWithService } from '../page/browser';
import { type Service } from '../harness.mjs';

// A slow offline responder, so that a run visibly streams and can be stopped midway.
const live = browserWithService(['--offline-pace-ms', '60', '--offline-piece-bytes', '24']);
const { service } = live;
const contexts: BrowserContext[] = [];
afterEach(async () => {
  await Promise.all(contexts.splice(0).map((context) => context.close()));
});

let visitors = 0;
let phones = 0;

interface Account {
  token: string;
  expires_at: number;
  openid: string;
}

/** A fresh anonymous account (the browser's visitor id is the same in every context). */
function anonymous(): Promise<Account> {
  return service.login(`creation-e2e-${process.pid}-${(visitors += 1)}`);
}

/**
 * A fresh account signed in by phone, with the code the development sender logs. It binds a
 * fresh anonymous account, whose free questions it takes over (a new phone account has none).
 */
async function signedIn(svc: Service): Promise<Account & { phone: string }> {
  const phone = `1390000${String(process.pid % 1000).padStart(3, '0')}${(phones += 1)}`;
  const visitor = await anonymous();
  const sent = await svc.post('/sms/send-captcha', visitor.token, { phone });
  expect(sent.body.code).toBe(0);
  const code = await svc.smsCode(phone);
  const answer = await svc.call(
    'POST',
    '/user/login',
    { platform: 'phone', phone, captcha: code, bind_openid: visitor.openid },
    visitor.token,
  );
  expect(answer.body.code).toBe(0);
  return { ...answer.body.data, phone };
}

/** A browser context whose page starts with `account`'s token stored. */
async function pageFor(account: Account, permissions: string[] = []): Promise<Page> {
  const context = await live.browser.newContext({ viewport: { width: 1280, height: 900 } });
  contexts.push(context);
  if (permissions.length) await context.grantPermissions(permissions, { origin: service.origin });
  await context.addInitScript(
    ([key, value]) => {
      if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
    },
    ['ts:us:tk', `${account.expires_at}:${account.token}`],
  );
  return context.newPage();
}

const notice = (page: Page, text: string) => page.getByRole('status').filter({ hasText: text }).first();
const main = (page: Page) => page.getByRole('main');
const side = (page: Page) => page.locator('aside');
const resultText = (page: Page) =>
  page.getByRole('region', { name: '运行结果' }).locator('.markdown-view').textContent();

/** Waits until the signed-in user's record is loaded, so the page knows who is there. */
async function open(page: Page, path: string) {
  await page.goto(service.origin + path);
  await page.waitForFunction(() => localStorage.getItem('ts:u:i') !== null);
}

describe('the creation section', () => {
  it('discover → open → run → stop → copy', async () => {
    const page = await pageFor(await anonymous(), ['clipboard-read', 'clipboard-write']);
    await open(page, '/creation');
    const card = main(page).getByRole('button').filter({ hasText: '翻译助手' });
    await card.getByText('# 翻译').waitFor();
    await card.click();
    await page.waitForURL(/\/creation\/app\/run\?roid=\d+$/);
    await main(page).getByRole('heading', { name: '翻译助手' }).waitFor();
    expect(await main(page).getByRole('textbox', { name: '输入' }).inputValue()).toBe('今天天气真好啊');
    // Someone else's public app: a favourite button, no edit button.
    expect(await main(page).getByRole('button', { name: '收藏' }).count()).toBe(1);
    expect(await main(page).getByRole('button', { name: '编辑' }).count()).toBe(0);

    await main(page).getByRole('textbox', { name: '输入' }).fill('早上好');
    await main(page).getByRole('button', { name: '运行' }).click();
    const stop = main(page).getByRole('button', { name: '停止' });
    await stop.waitFor();
    // The reply follows the app: it names it and quotes the input.
    await page.waitForFunction(() => {
      const view = document.querySelector('[aria-label="运行结果"] .markdown-view');
      return (view?.textContent ?? '').includes('早上好');
    });
    expect(await resultText(page)).toContain('翻译助手');
    // Navigation is frozen while the run streams.
    await side(page).getByRole('button', { name: '发现应用' }).click();
    expect(new URL(page.url()).pathname).toBe('/creation/app/run');

    await stop.click();
    await stop.waitFor({ state: 'detached' });
    const stopped = (await resultText(page)) ?? '';
    await page.waitForTimeout(500);
    expect(await resultText(page)).toBe(stopped);
    expect(stopped).not.toContain('以上就是我的回答');

    await main(page).getByRole('button', { name: '复制' }).click();
    await notice(page, '已复制').waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toContain('> 早上好'); // the Markdown source, not the rendered text
    expect(copied.length).toBeGreaterThan(0);

    // Runs join no conversation list.
    const token = (await page.evaluate(() => localStorage.getItem('ts:us:tk')))!.split(':')[1];
    expect((await service.get('/conversations', token)).body.data).toEqual([]);
  });

  it('sign in → create an app (not public) → highlighted in "我创建的" → edit → save', async () => {
    const account = await signedIn(service);
    const page = await pageFor(account);
    await open(page, '/creation');
    await side(page).getByRole('button', { name: '创建应用' }).click();
    await page.waitForURL(/\/creation\/app\/new$/);

    const form = page.getByRole('form', { name: '创建应用' });
    await form.getByRole('textbox', { name: '应用名称' }).fill('我的周报助手');
    await form.getByRole('textbox', { name: '应用简介' }).fill('把要点写成周报');
    await form.getByRole('textbox', { name: '提示词' }).fill('你是周报助手，把输入整理成周报。');
    await form.getByRole('textbox', { name: '示例输入' }).fill('修了三个缺陷');
    await form.getByRole('radio', { name: '不公开' }).check();

    // "调试" tries the unsaved app on its example input.
    await form.getByRole('button', { name: '调试' }).click();
    await page.waitForFunction(() =>
      (document.querySelector('[aria-label="运行结果"] .markdown-view')?.textContent ?? '').includes('修了三个缺陷'),
    );
    await main(page).getByRole('button', { name: '停止' }).click();

    await form.getByRole('button', { name: '创建' }).click();
    await notice(page, '创建成功').waitFor();
    await page.waitForURL(/\/creation\/app\/run\?roid=\d+$/);
    const roid = new URL(page.url()).searchParams.get('roid');
    await main(page).getByRole('heading', { name: '我的周报助手' }).waitFor();
    const highlighted = side(page).locator('[aria-current="true"]');
    await expect.poll(() => highlighted.textContent()).toContain('我的周报助手');
    expect(await side(page).getByRole('tab', { name: '我创建的' }).getAttribute('aria-selected')).toBe('true');
    // Not public: the catalogue does not list it.
    const listed = await service.get('/roles', account.token, { type: 'public' });
    expect(listed.body.data.map((role: { name: string }) => role.name)).not.toContain('我的周报助手');

    await main(page).getByRole('button', { name: '编辑' }).click();
    await page.waitForURL(`**/creation/app/edit?roid=${roid}`);
    const editForm = page.getByRole('form', { name: '编辑应用' });
    expect(await editForm.getByRole('radio', { name: '不公开' }).isChecked()).toBe(true);
    const name = editForm.getByRole('textbox', { name: '应用名称' });
    await name.fill('周报助手二代');
    await name.press('Enter'); // Enter in the name saves
    await notice(page, '编辑成功').waitFor();
    await page.waitForURL(`**/creation/app/run?roid=${roid}`);
    await main(page).getByRole('heading', { name: '周报助手二代' }).waitFor();
    const stored = await service.get('/role/info', account.token, { roid });
    expect(stored.body.data).toMatchObject({ name: '周报助手二代', is_public: 2, demo: '修了三个缺陷' });
  });

  it('another user favourites a public app and finds it under "我收藏的"', async () => {
    const author = await signedIn(service);
    const created = await service.post('/role/create', author.token, {
      name: '诗歌工坊',
      intro: '写一首短诗',
      prompt: '你是诗人',
      demo: '秋天',
      is_public: 1,
      tags: '文学,诗歌',
    });
    const roid = created.body.data.roid;

    const reader = await signedIn(service);
    const page = await pageFor(reader);
    await open(page, '/creation');
    const card = main(page).getByRole('button').filter({ hasText: '诗歌工坊' });
    // The list comes from the service after the page is up: read the card once it is there.
    await expect.poll(() => card.locator('.badge').allTextContents()).toEqual(['# 文学', '# 诗歌']);
    await card.click();
    await page.waitForURL(`**/creation/app/run?roid=${roid}`);
    await main(page).getByRole('button', { name: '收藏' }).click();
    await notice(page, '已收藏').waitFor();
    await main(page).getByRole('button', { name: '取消收藏' }).waitFor();
    expect(await side(page).getByRole('tab', { name: '我收藏的' }).getAttribute('aria-selected')).toBe('true');
    await expect.poll(() => side(page).locator('[aria-current="true"]').textContent()).toContain('诗歌工坊');

    // A fresh visit finds it there too.
    await open(page, '/creation');
    await side(page).getByRole('tab', { name: '我收藏的' }).click();
    await side(page).getByRole('button').filter({ hasText: '诗歌工坊' }).waitFor();
    const favourites = await service.get('/roles', reader.token, { type: 'favorite' });
    expect(favourites.body.data.map((role: { roid: number }) => role.roid)).toEqual([roid]);
  });

  it.each(['light', 'dark'])(
    'in the %s theme: a name of spaces and an overlong prompt are refused by their fields, nothing sent; a rename shows in "我创建的" at once',
    async (theme) => {
      const account = await signedIn(service);
      const created = await service.post('/role/create', account.token, {
        name: '旧名字',
        prompt: '你是助手',
        demo: '你好',
        is_public: 2,
      });
      const roid = created.body.data.roid;
      const page = await pageFor(account);
      await page.addInitScript((name) => localStorage.setItem('ts:theme', `-1:${name}`), theme);
      const edits: string[] = [];
      page.on('request', (request) => {
        if (request.url().includes('/role/update')) edits.push(request.url());
      });
      await open(page, `/creation/app/edit?roid=${roid}`);
      const form = page.getByRole('form', { name: '编辑应用' });
      const name = form.getByRole('textbox', { name: '应用名称' });
      await expect.poll(() => name.inputValue()).toBe('旧名字');
      await side(page).getByRole('button').filter({ hasText: '旧名字' }).waitFor();

      await name.fill('   ');
      await form.getByRole('button', { name: '保存' }).click();
      const nameNote = form.getByTestId('name-note');
      expect(await nameNote.textContent()).toBe('请填写应用名称');
      expect(await name.getAttribute('aria-invalid')).toBe('true');
      // The refusal sits right under its field.
      const [field, note] = [await name.boundingBox(), await nameNote.boundingBox()];
      expect(note!.y - (field!.y + field!.height)).toBeLessThan(16);
      const shots = join(import.meta.dirname, '..', '..', 'test-results', 'screens');
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, `creation-name-refused-${theme}.png`) });

      // 17 kB of prompt: the field counts it and refuses it before the service is asked.
      await name.fill('新名字');
      const prompt = form.getByRole('textbox', { name: '提示词' });
      await prompt.fill('长'.repeat(5800));
      expect(await form.getByTestId('prompt-note').textContent()).toBe('17400 / 16384 字节');
      await form.getByRole('button', { name: '保存' }).click();
      expect(await form.getByTestId('prompt-note').textContent()).toBe('提示词过长，请删减到 16384 字节以内');
      await page.screenshot({ path: join(shots, `creation-prompt-too-long-${theme}.png`) });
      expect(edits).toEqual([]);

      await prompt.fill('你是更好的助手');
      await name.fill('  新名字  ');
      await form.getByRole('button', { name: '保存' }).click();
      await notice(page, '编辑成功').waitFor();
      await main(page).getByRole('heading', { name: '新名字' }).waitFor();
      await side(page).getByRole('button').filter({ hasText: '新名字' }).waitFor();
      expect(await side(page).getByRole('button').filter({ hasText: '旧名字' }).count()).toBe(0);
      const stored = await service.get('/role/info', account.token, { roid });
      expect(stored.body.data).toMatchObject({ name: '新名字', prompt: '你是更好的助手' });
    },
  );
});
