// The real shell started while its service is down: the page says so in its own language with
// the address and a retry button, keeps trying by itself, and once the service is up the session
// comes and questions are answered, with no restart.
import { rmSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeService, compiledInPort, makeProfile, portIsFree, ShellSession } from '../harness.mjs';

const port = compiledInPort();
const { service, cleanup, root } = makeService([
  '--dev',
  '--verbose',
  '--port',
  String(port),
  '--offline-pace-ms',
  '20',
]);
const profile = makeProfile();
let shell: ShellSession | undefined;
let skipReason = '';

beforeAll(async () => {
  if (!(await portIsFree(port))) {
    skipReason = `port ${port} is busy; the shell's compiled-in service address needs it`;
    return;
  }
  shell = await ShellSession.start(profile.env);
});
afterAll(async () => {
  try {
    await shell?.close();
    profile.remove();
  } finally {
    if (service.child) await cleanup();
    else rmSync(root, { recursive: true, force: true });
  }
});

const BANNER = "return document.querySelector('[role=alert]')?.textContent ?? ''";
const BUBBLES =
  "return [...document.querySelectorAll('[data-testid=message] .markdown-view')].map((v) => v.textContent)";

async function askInShell(question: string) {
  await shell!.execute(
    `const input = document.querySelector('textarea');
     input.value = arguments[0];
     input.dispatchEvent(new Event('input', { bubbles: true }));
     input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));`,
    [question],
  );
}

describe('the shell started before its service', () => {
  it('shows the unreachable service with its address, retries, and recovers by itself when it comes', async (context) => {
    if (skipReason) return context.skip(skipReason);
    const banner = await shell!.waitFor<string>(
      `const t = (() => { ${BANNER} })(); return t.includes('无法连接服务') ? t : null`,
    );
    expect(banner).toContain(`http://127.0.0.1:${port}/api/tessera`);
    expect(
      await shell!.execute(
        "return [...document.querySelectorAll('[role=alert] button')].map((b) => b.textContent.trim())",
      ),
    ).toEqual(['重试']);
    await shell!.keepScreenshot('service-down.png');

    // A question meanwhile is told why it got no answer.
    await shell!.waitFor("return document.querySelector('textarea') && !document.querySelector('textarea').disabled");
    await askInShell('服务不在时的问题');
    const whileDown = await shell!.waitFor<string[]>(
      `const b = (() => { ${BUBBLES} })(); return b.at(-1) === '无法连接服务，请稍后重试' ? b : null`,
    );
    expect(whileDown.at(-2)).toBe('服务不在时的问题');
    expect(await shell!.execute("return localStorage.getItem('ts:us:tk')")).toBeNull();

    await service.start();
    expect(service.port).toBe(port);
    // The page's own retries bring the session; nobody presses anything.
    await shell!.waitFor("return localStorage.getItem('ts:u:i') && !document.querySelector('[role=alert]')", 60_000);
    expect(service.log.match(/POST \/api\/tessera\/user\/login/g)).toHaveLength(1);

    await askInShell('服务回来了');
    const answered = await shell!.waitFor<string[]>(
      `const b = (() => { ${BUBBLES} })(); const stop = [...document.querySelectorAll('button')].some((x) => x.textContent.trim() === '停止'); return !stop && b.at(-2) === '服务回来了' && b.at(-1).includes('服务回来了') ? b : null`,
      60_000,
    );
    expect(answered).not.toContain('请先登录');
    await shell!.keepScreenshot('service-back.png');
  });
});
