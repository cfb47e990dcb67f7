// A long conversation in the real shell (WebKitGTK under Xvfb): only the messages near the view
// are drawn, the view follows a streamed reply to its end, and the browser's find reaches a
// message that is not drawn.
import { expect, it } from 'vitest';
import { shellWithLocalService } from './local-service';
import { readStream } from '../harness.mjs';

const live = shellWithLocalService([
  '--offline-pace-ms',
  '15',
  '--offline-piece-bytes',
  '120',
  '--free-questions',
  '100',
]);
const { service } = live;
const QUESTIONS = 30;

interface ListView {
  drawn: number;
  outlines: number;
  firstDrawn: number;
  lastBottom: number;
}
const READ_LIST = `const box = document.querySelector('main .overflow-y-auto');
  const rows = box.querySelectorAll('[data-testid=message]');
  return {
    drawn: rows.length,
    outlines: box.querySelectorAll('.message-outline').length,
    firstDrawn: Number(rows[0].closest('[data-index]').dataset.index),
    lastBottom: rows[rows.length - 1].getBoundingClientRect().bottom - box.getBoundingClientRect().bottom,
  }`;

it('draws a long conversation near the view, follows a streamed reply, finds what is not drawn', async (context) => {
  if (live.skipReason) return context.skip(live.skipReason);
  const shell = live.shell!;
  await shell.waitFor("return localStorage.getItem('ts:u:i') && document.querySelector('textarea') ? true : null");
  // The conversation is made through the API with the shell's own session.
  const stored = await shell.execute<string>("return localStorage.getItem('ts:us:tk')");
  const token = stored.slice(stored.indexOf(':') + 1);
  let last: Record<string, unknown> | undefined;
  for (let i = 0; i < QUESTIONS; i++) {
    const continued = last
      ? { conversation_id: last.conversation_id, message_id: last.message_id, accid: last.accid }
      : {};
    const answer = await service.ask(token, {
      content: `第 ${i + 1} 问 needle-${i}：${'为什么列表会变慢？'.repeat(30)}`,
      ...continued,
    });
    last = (await readStream(`${service.api}/chatapi/stream?token=${answer.body.data.token}`)).parsed.at(-1);
  }
  await shell.execute(`history.pushState(null, '', '/chat/${last!.conversation_id}'); return true`);
  await shell.waitFor(
    `const rows = document.querySelectorAll('[data-testid=message]');
     return rows.length && rows[rows.length - 1].closest('[data-index]').dataset.index === '${QUESTIONS * 2 - 1}' ? true : null`,
  );
  const opened = await shell.execute<ListView>(READ_LIST);
  expect(opened.drawn).toBeLessThan(8);
  expect(opened.drawn + opened.outlines).toBe(QUESTIONS * 2);
  expect(opened.lastBottom).toBeLessThanOrEqual(1);

  // A reply streams in: after every event, as soon as it is drawn, its end is in view.
  await shell.execute(`const box = document.querySelector('main .overflow-y-auto');
    const behind = (window.__behind = []);
    const Native = window.EventSource;
    window.EventSource = class extends Native {
      constructor(url, init) {
        super(url, init);
        this.addEventListener('message', () => requestAnimationFrame(() => {
          const rows = box.querySelectorAll('[data-testid=message]');
          behind.push(rows[rows.length - 1].getBoundingClientRect().bottom - box.getBoundingClientRect().bottom);
        }));
      }
    };
    const input = document.querySelector('textarea');
    input.value = '请详细回答：' + '这段代码为什么慢？'.repeat(120);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true }));
    return true`);
  const replying = "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '停止')";
  await shell.waitFor(`${replying} ? true : null`);
  await shell.waitFor(`${replying} ? null : true`, 60_000);
  // The events' frames may still be to come on a busy machine: one asked for now runs after them.
  await shell.execute('window.__drawn = false; requestAnimationFrame(() => (window.__drawn = true)); return true');
  await shell.waitFor('return window.__drawn ? true : null');
  const behind = await shell.execute<number[]>('return window.__behind');
  expect(behind.length).toBeGreaterThan(10);
  expect(Math.max(...behind)).toBeLessThanOrEqual(1);

  // Find reaches a question far above the drawn ones.
  const found = await shell.execute<{ ok: boolean; index?: string }>(
    `const ok = window.find('needle-17');
     return { ok, index: getSelection().anchorNode?.parentElement.closest('[data-index]')?.dataset.index }`,
  );
  expect(found).toEqual({ ok: true, index: '34' });

  // At the top, the first messages are drawn.
  await shell.execute(
    "getSelection().removeAllRanges(); document.querySelector('main .overflow-y-auto').scrollTop = 0; return true",
  );
  await shell.waitFor(`${READ_LIST.replace('return {', 'const view = {')}; return view.firstDrawn === 0 ? true : null`);
  await shell.keepScreenshot('long-conversation-top.png');
});
