// A web process that dies is replaced and the page is loaded again.
import { execFileSync } from 'node:child_process';
import { afterEach, expect, test } from 'vitest';
import { makeProfile, stopProcess, visibleWindowOf } from './shell-driver';
import { startShell } from './shell-process';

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
    () => /^The web process (crashed|was terminated); reloading the page\.$/m.test(shell.stderr()) || undefined,
    'the reload notice',
  );
  await until(() => webProcessesOf(pid).some((p) => !killed.includes(p)) || undefined, 'a new web process');
  await until(() => windowContrast(id) > 0.01 || undefined, 'the page to paint again');
  expect(shell.child.exitCode).toBeNull();
});
