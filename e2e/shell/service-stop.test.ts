// The service stopped (SIGTERM) in the middle of a reply, seen in the real shell (WebKitGTK under
// Xvfb): the cut reply carries "回复未完成" and keeps it when F5 or Ctrl+R, typed through the X
// server, load the page again at the conversation's address; a question refused while the service
// was down goes, sent again once it is back, to the conversation it was typed in.
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { visibleWindowOf } from '../harness.mjs';
import { shellWithLocalService } from './local-service';

// A reply of several seconds, so that it is surely mid-way when the service stops.
const live = shellWithLocalService(['--offline-pace-ms', '30', '--offline-piece-bytes', '8']);
const { service } = live;
const shell = () => live.shell!;

interface Shown {
  text: string;
  unfinished: boolean;
}
interface Screen {
  messages: Shown[];
  replying: boolean;
  input: string | null;
  path: string;
}

// The chat screen: each message's text and whether it carries the unfinished mark.
const READ_SCREEN = `return {
  messages: [...document.querySelectorAll('[data-testid=message]')].map((m) => ({
    text: m.querySelector('.markdown-view')?.textContent ?? '',
    unfinished: m.querySelector('[data-testid=reply-unfinished]')?.textContent.trim() === '回复未完成',
  })),
  replying: [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '停止'),
  input: document.querySelector('textarea')?.value ?? null,
  path: location.pathname,
}`;

/** Waits until the screen satisfies `test` (a JavaScript condition on `s`); returns it. */
function screenWhen(test: string, timeoutMs = 30_000): Promise<Screen> {
  return shell()
    .waitFor<Screen>(`const s = (() => { ${READ_SCREEN} })(); return (${test}) ? s : null`, timeoutMs)
    .catch(async (error: Error) => {
      throw new Error(`${error.message}\nscreen: ${JSON.stringify(await shell().execute(READ_SCREEN))}`);
    });
}

async function typeQuestion(question: string) {
  await shell().execute(
    `const input = document.querySelector('textarea');
     input.value = arguments[0];
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
    [question],
  );
}

async function pressEnterInInput() {
  await shell().execute(
    `document.querySelector('textarea').dispatchEvent(
       new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));`,
  );
}

async function storedMessages(conversationId: string) {
  const token = (await shell().execute<string>("return localStorage.getItem('ts:us:tk')")).replace(/^[^:]*:/, '');
  return (await service.get('/messages', token, { conversation_id: conversationId })).body.data as {
    from: number;
    content: string;
    interrupted: number;
  }[];
}

/** Types `keys` through the X server into the focused window, as a user would. */
async function typeKeys(...keys: string[]) {
  const window = await visibleWindowOf(shell().shellPid());
  execFileSync('xdotool', ['windowfocus', '--sync', window]);
  execFileSync('xdotool', ['key', '--clearmodifiers', ...keys]);
}

/** Presses `keys` and waits until the page has been loaded again; returns the loaded screen. */
async function reloadWith(keys: string, ready: string): Promise<Screen> {
  await shell().execute('window.__beforeReload = true');
  await typeKeys(keys);
  return screenWhen(`!window.__beforeReload && document.readyState === 'complete' && (${ready})`);
}

let address = '';
let cutReply = '';

describe('the service stopped mid-reply, in the shell', () => {
  it('marks the reply cut by SIGTERM "回复未完成", as the service stored it', async (context) => {
    if (live.skipReason) return context.skip(live.skipReason);
    await shell().waitFor(
      "return localStorage.getItem('ts:u:i') && document.querySelector('textarea') && !document.querySelector('textarea').disabled ? true : null",
    );
    await typeQuestion('第一问');
    await pressEnterInInput();
    await screenWhen(
      's.replying && s.messages.length >= 3 && s.messages.at(-1).text.length > 40 && /^\\/chat\\/\\d+$/.test(s.path)',
    );
    await service.stop();
    const cut = await screenWhen('!s.replying && s.messages.at(-1).unfinished');
    address = cut.path;
    cutReply = cut.messages.at(-1)!.text;
    expect(cut.messages.at(-2)).toEqual({ text: '第一问', unfinished: false });
    expect(cutReply.length).toBeGreaterThan(40);
    // Only the cut reply carries the mark.
    expect(cut.messages.filter((m) => m.unfinished)).toHaveLength(1);
    await shell().execute(
      "document.querySelector('[data-testid=reply-unfinished]').scrollIntoView({ block: 'center' })",
    );
    await shell().keepScreenshot('reply-unfinished-light.png');
  });

  it('sends a question refused while the service was down, once it is back, to the open conversation', async (context) => {
    if (live.skipReason || !address) return context.skip(live.skipReason || 'no cut reply');
    await typeQuestion('第二问');
    await pressEnterInInput();
    const refused = await screenWhen("s.messages.at(-1).text === '无法连接服务，请稍后重试'");
    expect(refused.messages.at(-2)!.text).toBe('第二问');
    expect(refused.input).toBe('第二问');

    await service.start();
    // Sent again as it stands in the input, once the page has its session back.
    await shell().waitFor(
      "return localStorage.getItem('ts:u:i') && !document.querySelector('[role=alert]') ? true : null",
      60_000,
    );
    await pressEnterInInput();
    await screenWhen('s.replying');
    const answered = await screenWhen("!s.replying && s.messages.at(-1).text.includes('第二问')", 60_000);
    expect(answered.path).toBe(address);
    expect(answered.messages.at(-1)!.unfinished).toBe(false);
    const stored = await storedMessages(address.split('/').at(-1)!);
    expect(stored.filter((m) => m.from === 1).map((m) => m.content)).toEqual(['第一问', '第二问']);
    expect(stored.filter((m) => m.from === 2).map((m) => m.interrupted)).toEqual([1, 0]);
  });

  it.for(['F5', 'ctrl+r'])(
    '%s loads the page again at the conversation, the cut reply still marked',
    async (keys, context) => {
      if (live.skipReason || !address) return context.skip(live.skipReason || 'no cut reply');
      const loaded = await reloadWith(
        keys,
        `s.path === ${JSON.stringify(address)} && s.messages.some((m) => m.text === '第二问') && s.input !== null`,
      );
      expect(loaded.messages.at(-1)!.unfinished).toBe(false);
      // Only messages near the view are drawn: up to the conversation's start, where the cut reply is.
      await shell().execute(
        `let box = document.querySelector('[data-testid=message]');
         while (box && !(box.scrollHeight > box.clientHeight && /auto|scroll/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
         box.scrollTop = 0;`,
      );
      const top = await screenWhen("s.messages.some((m) => m.text === '第一问')");
      const texts = top.messages.map((m) => m.text);
      // The cut reply, read back from the service, follows the first question and is the one marked.
      const cut = texts.indexOf('第一问') + 1;
      expect(texts[cut].slice(0, 20)).toBe(cutReply.slice(0, 20));
      expect(top.messages.map((m) => m.unfinished)).toEqual(top.messages.map((_, i) => i === cut));
    },
  );

  it('shows the mark in the dark theme too', async (context) => {
    if (live.skipReason || !address) return context.skip(live.skipReason || 'no cut reply');
    const theme = await shell().execute<string | null>("return localStorage.getItem('ts:theme')");
    await shell().execute("localStorage.setItem('ts:theme', '-1:dark')");
    await reloadWith(
      'F5',
      "document.documentElement.getAttribute('data-theme') === 'dark' && s.messages.some((m) => m.unfinished)",
    );
    await shell().execute(
      "document.querySelector('[data-testid=reply-unfinished]').scrollIntoView({ block: 'center' })",
    );
    await shell().keepScreenshot('reply-unfinished-dark.png');
    await shell().execute(
      theme === null ? "localStorage.removeItem('ts:theme')" : 'localStorage.setItem("ts:theme", arguments[0])',
      theme === null ? [] : [theme],
    );
  });
});
