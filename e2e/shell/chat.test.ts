// One full question and reply in the real shell (WebKitGTK under Xvfb): the page at
// app://localhost asks the local stand-in service by its compiled-in address and renders the
// streamed reply.
import { describe, expect, it } from 'vitest';
import { shellWithLocalService } from './local-service';

const live = shellWithLocalService(['--offline-pace-ms', '20']);
const { service } = live;

// Reads the chat screen: bubble texts, whether a reply is arriving, the rows of the list.
const READ_SCREEN = `return {
  bubbles: [...document.querySelectorAll('[data-testid=message] .markdown-view')].map((v) => v.textContent),
  replying: [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '停止'),
  inputDisabled: document.querySelector('textarea')?.disabled ?? null,
  rows: [...document.querySelectorAll('[aria-label=会话列表] li')].map((li) => li.textContent),
  codeBlocks: [...document.querySelectorAll('[data-testid=message]')].at(-1)?.querySelectorAll('.code-block').length ?? 0,
  highlighted: document.querySelectorAll('.code-box .token').length,
  path: location.pathname,
}`;

interface Screen {
  bubbles: string[];
  replying: boolean;
  inputDisabled: boolean | null;
  rows: string[];
  codeBlocks: number;
  highlighted: number;
  path: string;
}

describe('chat in the shell', () => {
  it('asks one question and shows the streamed reply as formatted Markdown', async (context) => {
    if (live.skipReason) return context.skip(live.skipReason);
    // The screen is ready once the session holds a user and the welcome has been typed in.
    await live.shell!.waitFor(
      "return localStorage.getItem('ts:u:i') && document.querySelector('textarea') ? true : null",
    );
    await live.shell!.waitFor(
      "const v = document.querySelectorAll('[data-testid=message] .markdown-view'); return v.length === 1 && v[0].textContent.endsWith('？') ? true : null",
    );

    await live.shell!.execute(`
      const input = document.querySelector('textarea');
      input.value = '请给我一个例子';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
    `);
    const replying = await live.shell!.waitFor<Screen>(
      `const s = (() => { ${READ_SCREEN} })(); return s.replying ? s : null`,
    );
    expect(replying.inputDisabled).toBe(true);

    const done = await live
      .shell!.waitFor<Screen>(
        `const s = (() => { ${READ_SCREEN} })(); return !s.replying && s.bubbles.length === 3 && s.inputDisabled === false ? s : null`,
        60_000,
      )
      .catch(async (error: Error) => {
        // Show what the screen held when it did not settle.
        throw new Error(
          `${error.message}\nscreen: ${JSON.stringify(await live.shell!.execute(READ_SCREEN).catch((e: Error) => e.message))}`,
        );
      });
    expect(done.bubbles[1]).toBe('请给我一个例子');
    expect(done.bubbles[2]).toContain('请给我一个例子');
    expect(done.rows).toEqual(['请给我一个例子']);
    expect(done.path).toMatch(/^\/chat\/\d+$/); // the address names the conversation the question began
    expect(done.codeBlocks).toBeGreaterThan(0);
    expect(done.highlighted).toBeGreaterThan(0);

    // The question went to the compiled-in address; the reply stream opened at "/chatapi/stream".
    expect(service.log).toMatch(/POST \/api\/tessera\/chatapi\/text/);
    expect(service.log).toMatch(/GET \/api\/tessera\/chatapi\/stream\b/);
    // What the page shows is the reply the service stored.
    const token = (await live.shell!.execute<string>("return localStorage.getItem('ts:us:tk')")).replace(/^[^:]*:/, '');
    const conversations = (await service.get('/conversations', token)).body.data;
    const stored = (await service.get('/messages', token, { conversation_id: conversations[0].conversation_id })).body
      .data;
    expect(stored.map((m: { from: number }) => m.from)).toEqual([1, 2]);
  });
});
