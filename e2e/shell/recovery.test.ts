// A web process that dies is replaced and the page is loaded again; past the reload budget, or
// when a load fails, the window shows a small local error page with a reload button.
import { execFileSync } from 'node:child_process';
import { afterEach, expect, test } from 'vitest';
import { makeProfile, portIsFree, ShellSession, stopProcess, visibleWindowOf, startShell } from '../harness.mjs';

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

function webProcessesOf(pid: number): number[] {
  const out = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(pid)], { encoding: 'utf8' });
  return out
    .split('\n')
    .map((line) => line.trim().split(/\s+/))
    .filter(([, name]) => name?.startsWith('WebKitWebProces'))
    .map(([id]) => Number(id));
}

// Standard deviation of the window's pixels: 0 for an empty (single-colour) window.
function windowContrast(id: string): number {
  const png = execFileSync('import', ['-window', id, 'png:-']);
  return Number(
    execFileSync('convert', ['png:-', '-format', '%[fx:standard_deviation]', 'info:'], {
      input: png,
      encoding: 'utf8',
    }),
  );
}

async function until<T>(probe: () => T | undefined, what: string, timeoutMs = 60_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

test('the page is loaded again after its web process is killed', async () => {
  const profile = makeProfile();
  cleanups.push(profile.remove);
  const shell = startShell(profile.env);
  cleanups.push(async () => void (await stopProcess(shell.child)));
  const pid = shell.child.pid!;
  const id = await visibleWindowOf(pid);

  await until(() => windowContrast(id) > 0.01 || undefined, 'the page to paint');
  // WebKit may keep a spare web process besides the page's; kill them all.
  const killed = webProcessesOf(pid);
  expect(killed.length).toBeGreaterThan(0);
  for (const webProcess of killed) process.kill(webProcess, 'SIGKILL');

  await until(
    () =>
      /^The web process (crashed|was terminated|ran out of memory); reloading the page\.$/m.test(shell.stderr()) ||
      undefined,
    'the reload notice',
  );
  await until(() => webProcessesOf(pid).some((p) => !killed.includes(p)) || undefined, 'a new web process');
  await until(() => windowContrast(id) > 0.01 || undefined, 'the page to paint again');
  expect(shell.child.exitCode).toBeNull();
});

// The page's own root has been drawn into (the error page has no such element).
const pageDrawn = "return !!document.getElementById('root')?.childElementCount";
const errorPage =
  "const r = document.getElementById('reason'); return r && { reason: r.textContent, detail: document.getElementById('detail').textContent, button: document.getElementById('reload').textContent }";

// The error page's reload button is the one area of its colour; its box on screen, if drawn.
const buttonColour = '#3b6cf6';
function buttonBox(id: string): { x: number; y: number; width: number; height: number } | undefined {
  const png = execFileSync('import', ['-window', id, 'png:-']);
  const mask = [
    'png:-',
    '-alpha',
    'off',
    '-fill',
    'black',
    '+opaque',
    buttonColour,
    '-fill',
    'white',
    '-opaque',
    buttonColour,
  ];
  const share = Number(
    execFileSync('convert', [...mask, '-format', '%[fx:mean]', 'info:'], { input: png, encoding: 'utf8' }),
  );
  if (share === 0) return undefined;
  const box = execFileSync('convert', [...mask, '-format', '%@', 'info:'], { input: png, encoding: 'utf8' });
  const [, width, height, x, y] = /^(\d+)x(\d+)\+(\d+)\+(\d+)/.exec(box)!.map(Number);
  return { x, y, width, height };
}

// WebDriver ends its session when the page crashes, so this runs the shell directly and looks
// at the window; the page's texts are checked in the core's tests and in the load-failure test.
test('after more crashes than the reload budget, the error page shows, and its button reloads', async () => {
  const profile = makeProfile();
  cleanups.push(profile.remove);
  const shell = startShell(profile.env);
  cleanups.push(async () => void (await stopProcess(shell.child)));
  const pid = shell.child.pid!;
  const id = await visibleWindowOf(pid);

  // Three reloads a minute are allowed; the fourth crash gets the error page.
  for (let crash = 1; crash <= 4; crash++) {
    await until(() => windowContrast(id) > 0.01 || undefined, `the page to paint before crash ${crash}`);
    const killed = webProcessesOf(pid);
    for (const webProcess of killed) process.kill(webProcess, 'SIGKILL');
    await until(
      () => webProcessesOf(pid).some((p) => !killed.includes(p)) || undefined,
      `a new web process after crash ${crash}`,
    );
  }
  await until(
    () => /^The web process crashed again; showing the error page\.$/m.test(shell.stderr()) || undefined,
    'the error page notice',
  );
  expect(shell.stderr().match(/reloading the page\./g)).toHaveLength(3);
  const button = await until(() => buttonBox(id), 'the error page and its reload button');

  execFileSync('xdotool', [
    'mousemove',
    '--window',
    id,
    String(button.x + button.width / 2),
    String(button.y + button.height / 2),
    'click',
    '1',
  ]);
  await until(() => (buttonBox(id) ? undefined : true), 'the page to replace the error page');
  await until(() => windowContrast(id) > 0.01 || undefined, 'the page to paint again');
  expect(shell.child.exitCode).toBeNull();
});

test('a failed load shows the error page with the failure, and reload tries again', async (context) => {
  // The window loads only the program's own pages; in an automated run that includes the dev
  // server's address, which fails to load while no dev server listens.
  const port = 1420;
  if (!(await portIsFree(port))) return context.skip(`port ${port} is busy: a dev server would answer`);
  const profile = makeProfile();
  cleanups.push(profile.remove);
  const shell = await ShellSession.start(profile.env);
  cleanups.push(() => shell.close());
  await shell.waitFor(pageDrawn, 60_000);

  // Nothing listens on the port: the load fails.
  await shell.navigate(`http://localhost:${port}/`).catch(() => undefined);
  const shown = await shell.waitFor<{ reason: string; detail: string; button: string }>(errorPage);
  expect(shown.reason).toBe('页面加载失败。');
  expect(shown.detail).not.toBe('');
  const failed = `Loading http://localhost:${port}/ failed: `;
  expect(shell.stderr).toContain(failed);
  // The error page stands for the failed address, so its button loads that again.
  expect(await shell.url()).toBe(`http://localhost:${port}/`);
  await shell.execute("document.getElementById('reload').click(); return null");
  await until(() => shell.stderr.split(failed).length > 2 || undefined, 'the second try');
  expect(await shell.waitFor(errorPage)).toEqual(shown);
});
