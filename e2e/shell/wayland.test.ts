// The shell as a native Wayland client: weston on its headless backend, GDK on its Wayland
// backend and no X display at all. The window opens at its size, the page is served, a question
// streams its reply, the window keeps its minimum size, and a second start hands over to it.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  compiledInPort,
  makeProfile,
  makeService,
  portIsFree,
  repoRoot,
  ShellSession,
  startSessionBus,
  startShell,
  startWeston,
  type Compositor,
  type SessionBus,
} from '../harness.mjs';

const port = compiledInPort();
const { service, cleanup } = makeService(['--dev', '--verbose', '--port', String(port), '--offline-pace-ms', '20']);
const profile = makeProfile();
let compositor: Compositor | undefined;
let bus: SessionBus | undefined;
let shell: ShellSession | undefined;
let env: NodeJS.ProcessEnv = {};
let skipReason = '';

beforeAll(async () => {
  if (!(await portIsFree(port))) {
    skipReason = `port ${port} is busy; the shell's compiled-in service address needs it`;
    return;
  }
  await service.start();
  compositor = await startWeston();
  bus = await startSessionBus();
  env = { ...profile.env, DBUS_SESSION_BUS_ADDRESS: bus.address, ...compositor.env };
  delete env.DISPLAY;
  shell = await ShellSession.start(env, undefined, ['--automation=unique']).catch((error: Error) => {
    throw new Error(`${error.message}\nweston: ${compositor!.log()}`);
  });
});
afterAll(async () => {
  await shell?.close().catch(() => undefined);
  await compositor?.stop();
  bus?.stop();
  profile.remove();
  await cleanup();
});

const viewSize = () =>
  shell!.execute<{ width: number; height: number }>('return { width: window.innerWidth, height: window.innerHeight }');

async function viewSettles(expected: { width: number; height: number }) {
  const deadline = Date.now() + 10_000;
  let size = await viewSize();
  while ((size.width !== expected.width || size.height !== expected.height) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    size = await viewSize();
  }
  return size;
}

/** Keeps what weston shows and what the view shows in test-results/screens. */
async function keep(name: string) {
  const folder = join(repoRoot, 'test-results', 'screens');
  mkdirSync(folder, { recursive: true });
  await shell!.keepScreenshot(`wayland-${name}-view.png`);
  compositor!.screenshot(join(folder, `wayland-${name}.png`));
}

describe('under Wayland', () => {
  test('the window opens at 1200 x 900 on the served page and a question streams its reply', async (context) => {
    if (skipReason) return context.skip(skipReason);
    await shell!.waitFor("return localStorage.getItem('ts:u:i') && document.querySelector('textarea') ? true : null");
    expect(await shell!.execute('return location.origin')).toBe('app://localhost');
    expect(await viewSize()).toEqual({ width: 1200, height: 900 });

    await shell!.execute(`
      const input = document.querySelector('textarea');
      input.value = '请给我一个例子';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
    `);
    // Streaming: the reply grows while "停止" is shown, then it stands.
    const partial = await shell!.waitFor<string>(
      `const stop = [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '停止');
       const views = document.querySelectorAll('[data-testid=message] .markdown-view');
       return stop && views.length === 3 && views[2].textContent.length > 0 ? views[2].textContent : null`,
    );
    const done = await shell!.waitFor<string>(
      `const stop = [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '停止');
       const views = document.querySelectorAll('[data-testid=message] .markdown-view');
       return !stop && views.length === 3 ? views[2].textContent : null`,
      60_000,
    );
    expect(done.length).toBeGreaterThan(partial.length);
    expect(done).toContain('请给我一个例子');
    expect(service.log).toMatch(/GET \/api\/tessera\/chatapi\/stream\b/);

    await keep('light');
    await shell!.execute('document.documentElement.setAttribute("data-theme", "dark")');
    await keep('dark');
    await shell!.execute('document.documentElement.setAttribute("data-theme", "light")');
  });

  test('the window refuses to shrink below 960 x 780 and grows freely', async (context) => {
    if (skipReason) return context.skip(skipReason);
    await shell!.command('POST', '/window/rect', { width: 400, height: 300 });
    expect(await viewSettles({ width: 960, height: 780 })).toEqual({ width: 960, height: 780 });
    await shell!.command('POST', '/window/rect', { width: 1500, height: 1000 });
    const grown = await viewSettles({ width: 1500, height: 1000 });
    expect(grown.width).toBeGreaterThan(960);
    expect(grown.height).toBeGreaterThan(780);
  });

  test('a second start hands over to the running window: a new conversation with the text', async (context) => {
    if (skipReason) return context.skip(skipReason);
    // A conversation is open (the question above): the text must not land in its draft.
    expect(await shell!.execute('return location.pathname')).toMatch(/^\/chat\/\d+$/);
    const second = startShell(env, ['--new-conversation', '在 Wayland 下新建']);
    expect((await second.exited).code).toBe(0);
    // GTK asks the seat's keyboard for the token that lets the running window take the focus;
    // weston's headless backend has no seat (no input devices), which GDK complains about.
    const noSeat =
      /^\(corvina:\d+\): Gdk-CRITICAL \*\*: [\d:.]+: gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT \(seat\)' failed$/;
    expect(
      second
        .stderr()
        .split('\n')
        .filter((line) => line !== '' && !noSeat.test(line)),
    ).toEqual([]);
    await shell!.waitFor("return location.pathname === '/chat/new' ? true : null");
    await shell!.waitFor("return document.querySelector('textarea').value === '在 Wayland 下新建' ? true : null");
    // The welcome of a new conversation, not the old conversation's messages.
    await shell!.waitFor("return document.querySelectorAll('[data-testid=message]').length === 1 ? true : null");
    // Back in the old conversation, its composer is as it was: empty.
    await shell!.execute("document.querySelector('[aria-label=会话列表] li').click()");
    await shell!.waitFor('return /^\\/chat\\/\\d+$/.test(location.pathname) ? true : null');
    await shell!.waitFor("return document.querySelector('textarea').value === '' ? true : null");
  });
});
