// Links in a message, clicked with the real mouse in the real shell: the window stays on the
// program's pages; web, mail and phone links reach the desktop's handler, which here is a
// recording program registered the way a desktop registers its browser (XDG mimeapps.list);
// everything else goes nowhere.
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeService, compiledInPort, makeProfile, portIsFree, ShellSession, visibleWindowOf } from '../harness.mjs';

const port = compiledInPort();
const { service, cleanup } = makeService(['--dev', '--port', String(port), '--offline-pace-ms', '5']);
const profile = makeProfile();
const opened = join(profile.dir, 'opened.txt');
let shell: ShellSession | undefined;
let windowId = '';
let skipReason = '';

// The desktop's default handler for http, https, mailto and tel: appends each address to a file.
function registerRecordingHandler(): NodeJS.ProcessEnv {
  const config = join(profile.dir, 'config');
  const applications = join(profile.env.XDG_DATA_HOME!, 'applications');
  mkdirSync(config, { recursive: true });
  mkdirSync(applications, { recursive: true });
  const recorder = join(profile.dir, 'record-open');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(recorder, 0o755);
  const schemes = ['http', 'https', 'mailto', 'tel'];
  writeFileSync(
    join(applications, 'corvina-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recording opener\nExec=${recorder} %u\nNoDisplay=true\nMimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}\n`,
  );
  writeFileSync(
    join(config, 'mimeapps.list'),
    `[Default Applications]\n${schemes.map((s) => `x-scheme-handler/${s}=corvina-test-opener.desktop`).join('\n')}\n`,
  );
  return { ...profile.env, XDG_CONFIG_HOME: config };
}

beforeAll(async () => {
  if (!process.env.DISPLAY) throw new Error('the shell needs an X display (run under xvfb-run)');
  if (!(await portIsFree(port))) {
    skipReason = `port ${port} is busy; the shell's compiled-in service address needs it`;
    return;
  }
  await service.start();
  shell = await ShellSession.start(registerRecordingHandler());
  windowId = await visibleWindowOf(shell.shellPid());
});
afterAll(async () => {
  try {
    await shell?.close();
    profile.remove();
  } finally {
    await cleanup();
  }
});

const openedSoFar = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);

async function waitUntil<T>(read: () => T | Promise<T>, done: (value: T) => boolean, what: string): Promise<T> {
  const deadline = Date.now() + 20_000;
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Clicks the link with text `name` in the last question with the real mouse, through the X server. */
async function clickLink(name: string) {
  const box = await shell!.execute<{ x: number; y: number } | null>(
    `const link = [...document.querySelectorAll('[data-testid=message] a')].filter((a) => a.textContent === arguments[0]).at(-1);
     if (!link) return null;
     link.scrollIntoView({ block: 'center' });
     const r = link.getBoundingClientRect();
     return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
    [name],
  );
  if (!box) throw new Error(`no link "${name}" on the page`);
  execFileSync('xdotool', ['mousemove', '--window', windowId, String(box.x), String(box.y), 'click', '1']);
}

const where = () =>
  shell!.execute<{ href: string; bubbles: number }>(
    "return { href: location.href, bubbles: document.querySelectorAll('[data-testid=message]').length }",
  );

describe('links in a message in the shell', () => {
  it('keep the window on app://localhost and reach the desktop only for web, mail and phone', async (context) => {
    if (skipReason) return context.skip(skipReason);
    await shell!.waitFor(
      "return localStorage.getItem('ts:u:i') && document.querySelector('textarea') && !document.querySelector('textarea').disabled",
    );
    const question = [
      '[http](http://example.com/plain)',
      '[https](https://example.com/secure?q=1&r=%E4%BD%A0#part)',
      '[mail](mailto:someone@example.com?subject=hi)',
      '[phone](tel:+86-10-1234-5678)',
      '[script](javascript:alert(1))',
      '[relative](/member)',
    ].join(' ');
    await shell!.execute(
      `const input = document.querySelector('textarea');
       input.value = arguments[0];
       input.dispatchEvent(new Event('input', { bubbles: true }));
       input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));`,
      [question],
    );
    await shell!.waitFor(
      "return !document.querySelector('textarea').disabled && ![...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '停止')",
      60_000,
    );
    // Links the renderer would never make, put into the same message: the shell alone must stop them.
    await shell!.execute(`
      const bubble = [...document.querySelectorAll('[data-testid=message] .markdown-view')].at(-2);
      for (const [text, href] of [['file', 'file:///etc/passwd'], ['data', 'data:text/html,<h1>away</h1>'], ['other app', 'app://localhost.evil/']]) {
        const a = document.createElement('a');
        a.textContent = text;
        a.href = href;
        bubble.append(' ', a);
      }`);
    const before = await where();

    const table: Array<[link: string, opens: string | null]> = [
      ['http', 'http://example.com/plain'],
      ['https', 'https://example.com/secure?q=1&r=%E4%BD%A0#part'],
      ['script', null],
      ['file', null],
      ['mail', 'mailto:someone@example.com?subject=hi'],
      ['data', null],
      ['other app', null],
      ['phone', 'tel:+86-10-1234-5678'],
    ];
    const expected: string[] = [];
    for (const [link, opens] of table) {
      await clickLink(link);
      if (opens) {
        expected.push(opens);
        await waitUntil(openedSoFar, (list) => list.length === expected.length, `the opener to get ${opens}`);
      }
      // Whatever the link, the window still shows the same page.
      expect(await where(), link).toEqual(before);
      if (link === 'https') await shell!.keepScreenshot('link-clicked.png');
    }
    expect(openedSoFar()).toEqual(expected);

    // A relative link is one of the program's own pages: it loads, in the window, on app://localhost.
    await clickLink('relative');
    const moved = await waitUntil(where, (place) => place.href === 'app://localhost/member', 'the member page');
    expect(moved.href).toBe('app://localhost/member');
    await shell!.waitFor("return document.getElementById('root').children.length > 0");
    expect(openedSoFar()).toEqual(expected);
  });
});
