// The shell as a citizen of the desktop, on a private session bus: a reply that ends while the
// window is in the background becomes a notification (checked by a notification server under
// test) whose click brings the window back on that conversation; "corvina --new-conversation
// TEXT" hands over to the running window, which opens a new conversation with TEXT.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeAll, afterAll, describe, expect, test } from 'vitest';
import {
  compiledInPort,
  makeProfile,
  makeService,
  portIsFree,
  ShellSession,
  startNotificationServer,
  startSessionBus,
  startShell,
  stopProcess,
  visibleWindowOf,
} from '../harness.mjs';

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

const port = compiledInPort();
const { service, cleanup, root } = makeService(['--dev', '--port', String(port), '--offline-pace-ms', '5']);
let skipReason = '';
beforeAll(async () => {
  if (!(await portIsFree(port))) {
    skipReason = `port ${port} is busy; the shell's compiled-in service address needs it`;
    return;
  }
  await service.start();
});
afterAll(async () => {
  if (service.child) await cleanup();
  else rmSync(root, { recursive: true, force: true });
});

async function desktopSession(args?: string[]) {
  const bus = await startSessionBus();
  cleanups.push(bus.stop);
  const profile = makeProfile();
  cleanups.push(profile.remove);
  const env = { ...profile.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const shell = await ShellSession.start(env, undefined, args);
  cleanups.push(() => shell.close());
  return { bus, env, shell };
}

const READY = "return localStorage.getItem('ts:u:i') && document.querySelector('textarea') ? true : null";

async function ask(shell: ShellSession, question: string) {
  await shell.execute(
    `const input = document.querySelector('textarea');
     input.value = arguments[0];
     input.dispatchEvent(new Event('input', { bubbles: true }));
     input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));`,
    [question],
  );
  // The reply has ended when "停止" is gone and the last bubble is the reply (the stand-in
  // service's offline replies quote the question).
  await shell.waitFor(
    `const stop = [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '停止');
     const views = document.querySelectorAll('[data-testid=message] .markdown-view');
     return !stop && views.length >= 2 && views[views.length - 2].textContent === ${JSON.stringify(question)}
       && views[views.length - 1].textContent.includes(${JSON.stringify(question)}) ? true : null`,
    60_000,
  );
}

// Another program's window takes the focus, as when the user works elsewhere.
async function focusElsewhere(): Promise<() => void> {
  const other = spawn('xmessage', ['-geometry', '300x100+0+0', 'another program'], { stdio: 'ignore' });
  cleanups.push(async () => void (await stopProcess(other)));
  for (let i = 0; ; i++) {
    try {
      const id = execFileSync('xdotool', ['search', '--onlyvisible', '--class', 'Xmessage'], { encoding: 'utf8' })
        .trim()
        .split('\n')[0];
      if (id) return () => execFileSync('xdotool', ['windowfocus', '--sync', id]);
    } catch {
      if (i > 100) throw new Error('no other window');
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const focusedWindow = () => execFileSync('xdotool', ['getwindowfocus'], { encoding: 'utf8' }).trim();

describe('reply notifications', () => {
  test('none while the window is active; in the background the title and the first line, and a click opens the conversation', async (context) => {
    if (skipReason) return context.skip(skipReason);
    const { bus, shell } = await desktopSession();
    const server = await startNotificationServer(bus.address);
    cleanups.push(server.stop);
    await shell.waitFor(READY);
    const window = await visibleWindowOf(shell.shellPid());
    const focusOther = await focusElsewhere();

    // In front of the user: the reply is on screen, no notification.
    execFileSync('xdotool', ['windowfocus', '--sync', window]);
    await ask(shell, '第一个问题');

    // In the background: one notification, with the conversation's title (its first
    // question) and the first line of the reply.
    focusOther();
    await ask(shell, '第二个问题');
    const shown = await server.next(0);
    const reply = await shell.execute<string>(
      "return [...document.querySelectorAll('[data-testid=message] .markdown-view')].at(-1).innerText",
    );
    expect(shown.summary).toBe('第一个问题');
    expect(shown.body).toBe(
      reply
        .split('\n')
        .find((line) => line.trim() !== '')!
        .trim(),
    );
    expect(shown.actions).toContain('default');
    expect(shown.desktopEntry).toBe('com.corvina.desktop');
    expect(server.shown).toHaveLength(1);

    // The user goes elsewhere in the window, then clicks the notification.
    expect(await shell.execute("return document.querySelector('[aria-current=true]')?.textContent")).toBe('第一个问题');
    await shell.execute("history.pushState(null, '', '/creation'); dispatchEvent(new PopStateEvent('popstate'))");
    await shell.waitFor("return location.pathname === '/creation' ? true : null");
    expect(focusedWindow()).not.toBe(window);
    await server.click(shown.id, 'default');
    const path = await shell.waitFor<string>(
      "return location.pathname.startsWith('/chat/') ? location.pathname : null",
    );
    const token = (await shell.execute<string>("return localStorage.getItem('ts:us:tk')")).replace(/^[^:]*:/, '');
    const conversations = (await service.get('/conversations', token)).body.data;
    expect(path).toBe(`/chat/${conversations[0].conversation_id}`);
    await shell.waitFor(
      "return [...document.querySelectorAll('[data-testid=message] .markdown-view')].some((v) => v.textContent === '第二个问题') ? true : null",
    );
    for (let i = 0; focusedWindow() !== window && i < 50; i++) await new Promise((resolve) => setTimeout(resolve, 100));
    expect(focusedWindow()).toBe(window);
  });
});

describe('corvina --new-conversation', () => {
  test('hands over to the running window: a new conversation with the text in the composer; bad lines are refused', async (context) => {
    if (skipReason) return context.skip(skipReason);
    const { env, shell } = await desktopSession(['--automation=unique']);
    await shell.waitFor(READY);
    await ask(shell, '已有的会话');
    expect(await shell.execute('return location.pathname')).toMatch(/^\/chat\/\d+$/);

    // The menu entry's action "新建会话" runs the same: a new conversation, the input left empty.
    const entry = readFileSync(
      join(import.meta.dirname, '../../packaging/desktop/com.corvina.desktop.desktop'),
      'utf8',
    );
    const action = /\[Desktop Action new-conversation\]\nName=(.*)\n(?:.*\n)*?Exec=corvina (.*)/.exec(entry)!;
    expect(action[1]).toBe('新建会话');
    const fromMenu = startShell(env, action[2].split(' '));
    expect((await fromMenu.exited).code).toBe(0);
    await shell.waitFor("return location.pathname === '/chat/new' ? true : null");
    expect(await shell.execute("return document.querySelector('textarea').value")).toBe('');

    const second = startShell(env, ['--new-conversation', '翻译这句话: good morning']);
    cleanups.push(async () => void (await stopProcess(second.child)));
    expect((await second.exited).code).toBe(0);
    expect(second.stderr()).toBe('');
    await shell.waitFor("return location.pathname === '/chat/new' ? true : null");
    await shell.waitFor("return document.querySelector('textarea').value === '翻译这句话: good morning' ? true : null");
    expect(await shell.execute('return document.activeElement === document.querySelector("textarea")')).toBe(true);
    // The welcome of a new conversation, not the old conversation's messages.
    await shell.waitFor("return document.querySelectorAll('[data-testid=message]').length === 1 ? true : null");

    const wrong = startShell(env, ['--new-conversation', 'one', 'two']);
    expect((await wrong.exited).code).toBe(2);
    expect(wrong.stderr()).toContain('corvina: unexpected argument "two"');
    const unknown = startShell(env, ['--bogus']);
    expect((await unknown.exited).code).toBe(2);
    expect(unknown.stderr()).toContain("corvina: unknown option --bogus\nTry 'corvina --help'.");
    // The running window is untouched by them.
    expect(await shell.execute("return document.querySelector('textarea').value")).toBe('翻译这句话: good morning');
  });

  test('a first start with it opens on a new conversation with the text', async (context) => {
    if (skipReason) return context.skip(skipReason);
    const { shell } = await desktopSession(['--automation', '--new-conversation', '第一次启动的文字']);
    await shell.waitFor(READY);
    await shell.waitFor("return document.querySelector('textarea').value === '第一次启动的文字' ? true : null");
    expect(await shell.execute('return location.pathname')).toBe('/chat/new');
  });
});
