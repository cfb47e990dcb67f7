// The page's local storage lives in a per-user data store that outlives the program.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, expect, test } from 'vitest';
import { makeProfile, ShellSession } from '../harness.mjs';

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

async function waitForPage(session: ShellSession) {
  await session.waitFor('return document.readyState === "complete" && location.origin === "app://localhost"');
}

test('local storage written by the page is still there after a restart', async () => {
  const profile = makeProfile();
  cleanups.push(profile.remove);

  const first = await ShellSession.start(profile.env);
  await waitForPage(first);
  expect(await first.execute('return window.isSecureContext')).toBe(true);
  await first.execute('localStorage.setItem("e2e:restart", "still here 🐦")');
  await first.close();

  expect(existsSync(join(profile.env.XDG_DATA_HOME!, 'com.corvina.desktop'))).toBe(true);

  const second = await ShellSession.start(profile.env);
  cleanups.push(() => second.close());
  await waitForPage(second);
  expect(await second.execute('return localStorage.getItem("e2e:restart")')).toBe('still here 🐦');
});

test('a different user data folder starts with empty local storage', async () => {
  const profile = makeProfile();
  cleanups.push(profile.remove);
  const session = await ShellSession.start(profile.env);
  cleanups.push(() => session.close());
  await waitForPage(session);
  expect(await session.execute('return localStorage.getItem("e2e:restart")')).toBeNull();
});
