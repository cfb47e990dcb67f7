// The main window as the X server sees it: size, minimum size, title, icon, closing, and
// the start without a display.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import {
  buildDir,
  makeProfile,
  ShellSession,
  stopProcess,
  visibleWindowOf,
  windowSize,
  windowTitle,
  startShell,
  type ShellProcess,
} from '../harness.mjs';

const closeWindow = join(buildDir, 'shell', 'corvina-close-window');

// Resizing without a window manager takes effect when the client has handled the
// ConfigureNotify; poll instead of guessing a delay.
async function sizeSettles(id: string, expected: { width: number; height: number }) {
  const deadline = Date.now() + 10_000;
  let size = windowSize(id);
  while ((size.width !== expected.width || size.height !== expected.height) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    size = windowSize(id);
  }
  return size;
}

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

describe('main window', () => {
  test('opens at 1200 x 900, refuses to shrink below 960 x 780, grows freely, and exits 0 when closed', async () => {
    const profile = makeProfile();
    cleanups.push(profile.remove);
    const shell: ShellProcess = startShell(profile.env);
    cleanups.push(async () => void (await stopProcess(shell.child)));

    const id = await visibleWindowOf(shell.child.pid!);
    expect(windowSize(id)).toEqual({ width: 1200, height: 900 });

    const hints = execFileSync('xprop', ['-id', id, 'WM_NORMAL_HINTS'], { encoding: 'utf8' });
    expect(hints).toContain('minimum size: 960 by 780');
    expect(hints).not.toContain('maximum size');

    execFileSync('xdotool', ['windowsize', id, '400', '300']);
    expect(await sizeSettles(id, { width: 960, height: 780 })).toEqual({ width: 960, height: 780 });

    execFileSync('xdotool', ['windowsize', id, '1900', '1150']);
    expect(await sizeSettles(id, { width: 1900, height: 1150 })).toEqual({ width: 1900, height: 1150 });

    // The window icon: 32 x 32 pixels.
    const icon = execFileSync('xprop', ['-id', id, '-notype', '_NET_WM_ICON'], { encoding: 'utf8' });
    expect(icon).toMatch(/Icon \(32 x 32\)/);

    execFileSync(closeWindow, [id]);
    const { code, signal } = await shell.exited;
    expect(signal).toBeNull();
    expect(code).toBe(0);
    expect(shell.stderr()).toBe('');
  });

  test('sizes are logical pixels: at scale factor 2 the window opens at 2400 x 1800', async () => {
    const profile = makeProfile();
    cleanups.push(profile.remove);
    const shell = startShell({ ...profile.env, GDK_SCALE: '2' });
    cleanups.push(async () => void (await stopProcess(shell.child)));
    const id = await visibleWindowOf(shell.child.pid!);
    expect(windowSize(id)).toEqual({ width: 2400, height: 1800 });
  });

  test('paints the frame drawn in the entry page before the page script mounts the app', async () => {
    const profile = makeProfile();
    cleanups.push(profile.remove);
    const session = await ShellSession.start(profile.env);
    cleanups.push(() => session.close());

    await session.waitFor(`return performance.getEntriesByName('app-mounted').length > 0`);
    await session.waitFor(`return performance.getEntriesByName('first-contentful-paint').length > 0`);
    const [paint, mounted] = (await session.execute(
      `return ['first-contentful-paint', 'app-mounted'].map((name) => performance.getEntriesByName(name)[0].startTime)`,
    )) as [number, number];
    // WebKit paints nothing before the load unless the page shows a good deal of text: the
    // frame's first paint must not wait for the app.
    expect(paint).toBeLessThan(mounted);
  });

  test('keeps an empty title after the page sets document.title', async () => {
    const profile = makeProfile();
    cleanups.push(profile.remove);
    const session = await ShellSession.start(profile.env);
    cleanups.push(() => session.close());

    await session.waitFor(
      'return document.readyState === "complete" && document.getElementById("root").children.length > 0',
    );
    const id = await visibleWindowOf(session.shellPid());
    expect(windowTitle(id)).toEqual({ wmName: '', netWmName: '' });

    await session.execute('document.title = "Changed by the page"');
    // The view reports a new title on its next turn of the main loop; give it a few.
    await session.waitFor('return document.title === "Changed by the page"');
    await new Promise((resolve) => setTimeout(resolve, 1000));
    expect(windowTitle(id)).toEqual({ wmName: '', netWmName: '' });
  });
});

describe('start without a display', () => {
  test('ends at once with an error message and a failure status', async () => {
    const profile = makeProfile();
    cleanups.push(profile.remove);
    const env = { ...profile.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const shell = startShell(env);
    const { code } = await shell.exited;
    expect(code).not.toBe(0);
    expect(code).not.toBeNull();
    expect(shell.stderr()).toMatch(/failed to run/);
    expect(shell.stderr()).toMatch(/display/i);
  });
});
