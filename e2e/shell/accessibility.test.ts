// What a screen reader finds in the real window: a session bus with the accessibility bus that
// it starts on demand (at-spi2-core), the shell under Xvfb with GTK's bridge to it, and a reader
// (accessible_tree.py on Debian's Python with its GObject bindings, through AT-SPI) that walks the program's tree down into the page.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { afterEach, expect, test } from 'vitest';
import { makeProfile, ShellSession, startSessionBus } from '../harness.mjs';

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

interface Tree {
  apps: string[];
  nodes: Array<{ role: string; name: string; depth: number }>;
}

const reader = join(import.meta.dirname, 'accessible_tree.py');

test('the accessibility tree shows the composer and the send button by name', async () => {
  const bus = await startSessionBus();
  cleanups.push(bus.stop);
  const profile = makeProfile();
  cleanups.push(profile.remove);
  // GTK's bridge to the accessibility bus, which the profile turns off, on.
  const env: NodeJS.ProcessEnv = { ...profile.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  delete env.NO_AT_BRIDGE;
  const shell = await ShellSession.start(env);
  cleanups.push(() => shell.close());
  await shell.waitFor('return document.readyState === "complete" && document.querySelector("textarea") !== null');

  // The page's objects reach the bus a moment after the page has loaded.
  const read = (): Tree =>
    JSON.parse(execFileSync('/usr/bin/python3', [reader, 'corvina'], { env, encoding: 'utf8', timeout: 60_000 }));
  const deadline = Date.now() + 30_000;
  let tree = read();
  const found = (t: Tree) =>
    t.nodes.some((n) => n.name === '问题' && (n.role === 'entry' || n.role === 'text')) &&
    t.nodes.some((n) => n.name === '发送' && n.role === 'push button');
  while (!found(tree) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    tree = read();
  }
  const shown = tree.nodes.map((n) => `${'  '.repeat(n.depth)}${n.role} "${n.name}"`).join('\n');
  expect(tree.apps, 'the applications on the accessibility bus').toContain('corvina');
  // The window holds the page: a frame, then the document inside it.
  expect(
    tree.nodes.some((n) => n.role === 'frame'),
    shown,
  ).toBe(true);
  expect(
    tree.nodes.filter((n) => n.name === '问题').map((n) => n.role),
    shown,
  ).toEqual(expect.arrayContaining([expect.stringMatching(/^(entry|text)$/)]));
  expect(
    tree.nodes.filter((n) => n.name === '发送').map((n) => n.role),
    shown,
  ).toContain('push button');
});
