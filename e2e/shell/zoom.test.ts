// The page's zoom in the real window: Ctrl+= / Ctrl+- / Ctrl+0 and Ctrl with the wheel,
// typed and turned through the X server, kept in the data folder and in force from the next
// start's first paint.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, expect, test } from 'vitest';
import { makeProfile, ShellSession, visibleWindowOf } from '../harness.mjs';

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

// The view is 1200 pixels wide; at a zoom level the page is that many CSS pixels over it.
const level = async (shell: ShellSession) => 1200 / (await shell.execute<number>('return innerWidth'));

async function settlesAt(shell: ShellSession, expected: number) {
  const deadline = Date.now() + 10_000;
  let seen = await level(shell);
  while (Math.abs(seen - expected) > 0.01 && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    seen = await level(shell);
  }
  return Math.round(seen * 100) / 100;
}

test('keys and the wheel with Ctrl zoom in browser steps between 50 and 300 %, kept for the next start', async () => {
  const profile = makeProfile();
  cleanups.push(profile.remove);
  const first = await ShellSession.start(profile.env);
  cleanups.push(() => first.close().catch(() => undefined));
  await first.waitFor('return document.readyState === "complete" && document.querySelector("textarea") !== null');
  const window = await visibleWindowOf(first.shellPid());
  execFileSync('xdotool', ['windowfocus', '--sync', window]);
  const key = (...keys: string[]) => execFileSync('xdotool', ['key', '--clearmodifiers', ...keys]);

  expect(await level(first)).toBe(1);
  key('ctrl+equal');
  expect(await settlesAt(first, 1.1)).toBe(1.1);
  key('ctrl+plus', 'ctrl+KP_Add');
  expect(await settlesAt(first, 1.5)).toBe(1.5);
  key('ctrl+0');
  expect(await settlesAt(first, 1)).toBe(1);
  // Down to the floor and held there.
  for (let i = 0; i < 8; i++) key('ctrl+minus');
  expect(await settlesAt(first, 0.5)).toBe(0.5);
  // The text field still takes plain keys: only Ctrl with these keys is the window's.
  await first.execute('document.querySelector("textarea").focus()');
  key('minus', 'equal', '0');
  await first.waitFor('return document.querySelector("textarea").value === "-=0"', 10_000);

  // The wheel over the page with Ctrl: up zooms in one step per notch.
  execFileSync('xdotool', ['mousemove', '--window', window, '600', '450']);
  execFileSync('xdotool', ['keydown', 'ctrl', 'click', '--repeat', '3', '4', 'keyup', 'ctrl']);
  expect(await settlesAt(first, 0.8)).toBe(0.8);
  execFileSync('xdotool', ['keydown', 'ctrl', 'click', '5', 'keyup', 'ctrl']);
  expect(await settlesAt(first, 0.75)).toBe(0.75);
  // Up to the ceiling and held there.
  for (let i = 0; i < 12; i++) key('ctrl+equal');
  expect(await settlesAt(first, 3)).toBe(3);
  key('ctrl+minus');
  expect(await settlesAt(first, 2.5)).toBe(2.5);
  expect(readFileSync(join(profile.dir, 'data', 'com.corvina.desktop', 'page-zoom'), 'utf8')).toBe('2.50\n');
  await first.close();

  // The next start draws its first frame at the kept level: the first document already has it.
  const second = await ShellSession.start(profile.env);
  cleanups.push(() => second.close());
  await second.waitFor('return document.readyState !== "loading"');
  expect(await level(second)).toBe(2.5);
});
