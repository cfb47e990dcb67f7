// One instance per session: starting the program again brings the running window to the front
// instead of opening a second window on the same storage. Runs on a private D-Bus session bus.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, expect, test } from 'vitest';
import { makeProfile, stopProcess, visibleWindowOf, startSessionBus, startShell } from '../harness.mjs';

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

function focusedWindow(): string {
  return execFileSync('xdotool', ['getwindowfocus'], { encoding: 'utf8' }).trim();
}

// Top-level windows from the top down (xwininfo lists them so), as decimal ids.
function stackingOrder(): string[] {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  return [...tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => String(parseInt(m[1], 16)));
}

async function until<T>(probe: () => T | undefined, what: string, timeoutMs = 20_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test('a second start raises the running window and exits; an automated start runs alone', async () => {
  const bus = await startSessionBus();
  cleanups.push(bus.stop);
  const profile = makeProfile();
  cleanups.push(profile.remove);
  const env = { ...profile.env, DBUS_SESSION_BUS_ADDRESS: bus.address };

  const first = startShell(env);
  cleanups.push(async () => void (await stopProcess(first.child)));
  const window = await visibleWindowOf(first.child.pid!).catch((e) => {
    throw new Error(`${e} ${first.stderr()}`);
  });

  // The menu entry finds this window: its StartupWMClass is the window's class, and its file
  // name is the application id GTK puts on the window.
  const entry = readFileSync(join(import.meta.dirname, '../../packaging/desktop/com.corvina.desktop.desktop'), 'utf8');
  const wmClass = /^StartupWMClass=(.*)$/m.exec(entry)![1];
  expect(execFileSync('xprop', ['-id', window, 'WM_CLASS'], { encoding: 'utf8' })).toContain(`"corvina", "${wmClass}"`);
  expect(execFileSync('xprop', ['-id', window, '_GTK_APPLICATION_ID'], { encoding: 'utf8' })).toContain(
    '"com.corvina.desktop"',
  );

  // Another program's window covers it and has the focus.
  const other = spawn('xmessage', ['-geometry', '1400x1000+0+0', 'another program'], { stdio: 'ignore' });
  cleanups.push(async () => void (await stopProcess(other)));
  // xmessage sets no _NET_WM_PID; find it by its class.
  const otherWindow = await until(() => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--class', 'Xmessage'], { encoding: 'utf8' })
        .trim()
        .split('\n')[0];
    } catch {
      return undefined;
    }
  }, 'the other window');
  execFileSync('xdotool', ['windowfocus', otherWindow]);
  expect(focusedWindow()).toBe(otherWindow);
  const order = stackingOrder();
  expect(order.indexOf(otherWindow)).toBeLessThan(order.indexOf(window));

  const second = startShell(env);
  cleanups.push(async () => void (await stopProcess(second.child)));
  const { code } = await second.exited;
  expect(code).toBe(0);
  expect(second.stderr()).toBe('');

  await until(() => focusedWindow() === window || undefined, 'the running window to take the focus');
  const raised = stackingOrder();
  expect(raised.indexOf(window)).toBeLessThan(raised.indexOf(otherWindow));
  const windows = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(first.child.pid)], {
    encoding: 'utf8',
  });
  expect(windows.trim().split('\n')).toEqual([window]);
  expect(first.child.exitCode).toBeNull();

  // Automation (WebDriver) starts its own process with its own storage, and must get it.
  const automatedProfile = makeProfile();
  cleanups.push(automatedProfile.remove);
  const automated = startShell({ ...automatedProfile.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, ['--automation']);
  cleanups.push(async () => void (await stopProcess(automated.child)));
  expect(await visibleWindowOf(automated.child.pid!)).not.toBe(window);
});
