// One app run from start to end in the real shell (WebKitGTK under Xvfb): the creation section
// loads as its own chunk from app://localhost, lists the public apps of the local stand-in
// service, and streams an app's reply into the result panel.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { shellWithLocalService } from './local-service';

const live = shellWithLocalService(['--offline-pace-ms', '20']);
const { service } = live;

// Reads the creation screen: the cards, the runner's app and fields, the result panel.
const READ_SCREEN = `return {
  path: location.pathname + location.search,
  cards: [...document.querySelectorAll('[aria-label=应用市场] li')].map((li) => li.querySelector('span').textContent),
  heading: document.querySelector('main h2')?.textContent ?? null,
  input: document.querySelector('textarea[placeholder=请输入内容]')?.value ?? null,
  replying: [...document.querySelectorAll('main button')].some((b) => b.textContent.trim() === '停止'),
  reply: document.querySelector('[aria-label=运行结果] .markdown-view')?.textContent ?? null,
  codeBlocks: document.querySelectorAll('[aria-label=运行结果] .code-block').length,
  highlighted: document.querySelectorAll('[aria-label=运行结果] .code-box .token').length,
}`;

interface Screen {
  path: string;
  cards: string[];
  heading: string | null;
  input: string | null;
  replying: boolean;
  reply: string | null;
  codeBlocks: number;
  highlighted: number;
}

const read = async () => live.shell!.execute<Screen>(READ_SCREEN);
const until = (condition: string, timeoutMs?: number) =>
  live.shell!.waitFor<Screen>(`const s = (() => { ${READ_SCREEN} })(); return ${condition} ? s : null`, timeoutMs);

/** Keeps a picture of the window when CORVINA_SCREENSHOTS names a folder (to look at by eye). */
async function picture(name: string) {
  const folder = process.env.CORVINA_SCREENSHOTS;
  if (!folder) return;
  const png = (await live.shell!.command('GET', '/screenshot')) as string;
  writeFileSync(join(folder, `creation-${name}.png`), Buffer.from(png, 'base64'));
}

describe('creation in the shell', () => {
  it('opens a public app from the catalogue and runs it to the end', async (context) => {
    if (live.skipReason) return context.skip(live.skipReason);
    await live.shell!.waitFor("return localStorage.getItem('ts:u:i') && document.querySelector('nav') ? true : null");
    await live.shell!.execute("document.querySelector('nav[data-variant=rail] [data-nav=creation]').click()");
    const catalogue = await until('s.cards.length > 0');
    expect(catalogue.path).toBe('/creation');
    expect(catalogue.cards).toContain('翻译助手');
    await picture('discover');

    await live.shell!.execute(
      "[...document.querySelectorAll('[aria-label=应用市场] button')].find((b) => b.textContent.includes('翻译助手')).click()",
    );
    const runner = await until("s.heading === '翻译助手' && s.input");
    expect(runner.path).toMatch(/^\/creation\/app\/run\?roid=\d+$/);
    expect(runner.input).toBe('今天天气真好啊');

    await live.shell!.execute(
      "[...document.querySelectorAll('main button')].find((b) => b.textContent.trim() === '运行').click()",
    );
    const streaming = await until('s.replying && s.reply');
    // While the run streams the page holds still: the rail's chat entry does not navigate.
    await live.shell!.execute("document.querySelector('nav[data-variant=rail] [data-nav=chat]').click()");
    expect((await read()).path).toBe(streaming.path);
    await picture('streaming');

    const done = await until("!s.replying && s.reply.includes('以上就是我的回答')", 60_000).catch(
      async (error: Error) => {
        throw new Error(`${error.message}\nscreen: ${JSON.stringify(await read().catch((e: Error) => e.message))}`);
      },
    );
    await picture('done');
    // The reply answers as the app, quotes the input, and renders as Markdown with highlighted code.
    expect(done.reply).toContain('翻译助手');
    expect(done.reply).toContain('今天天气真好啊');
    expect(done.codeBlocks).toBeGreaterThan(0);
    expect(done.highlighted).toBeGreaterThan(0);

    // The run went to the compiled-in address and its stream opened at "/chatapi/stream".
    expect(service.log).toMatch(/POST \/api\/tessera\/chatapi\/text/);
    expect(service.log).toMatch(/GET \/api\/tessera\/chatapi\/stream\b/);
    // A run joins no conversation list.
    const token = (await live.shell!.execute<string>("return localStorage.getItem('ts:us:tk')")).replace(/^[^:]*:/, '');
    expect((await service.get('/conversations', token)).body.data).toEqual([]);
  });
});
