// Drives the real shell through WebKitWebDriver's W3C HTTP API. Each ShellSession runs its
// own driver on a free loopback port, with its own data and cache folders, and collects the
// shell's standard error (the driver's children inherit it).
import { spawn, execFileSync, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const buildDir = process.env.CORVINA_BUILD_DIR ?? '/work/main/build-test';
export const shellBinary = join(buildDir, 'shell', 'corvina');

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

/** True when nothing listens on 127.0.0.1:port. */
export function portIsFree(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const server = createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

export function makeProfile(): { env: NodeJS.ProcessEnv; dir: string; remove: () => void } {
  const dir = mkdtempSync(join(tmpdir(), 'corvina-shell-'));
  return {
    dir,
    // No accessibility bus runs under Xvfb; GTK need not look for one.
    // Mesa's shader cache is written by the web processes after they were told to quit, which
    // races with removing the profile folder.
    // No session bus: a shell started by a test never hands over to another running one (nor
    // to a Corvina on the developer's own desktop); the one-instance test brings its own bus.
    env: {
      ...process.env,
      XDG_DATA_HOME: join(dir, 'data'),
      XDG_CACHE_HOME: join(dir, 'cache'),
      NO_AT_BRIDGE: '1',
      MESA_SHADER_CACHE_DISABLE: 'true',
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(dir, 'no-session-bus')}`,
    },
    // WebKit's helper processes may still be writing shader caches while they exit; a
    // leftover temporary folder is no test failure.
    remove: () => {
      try {
        rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
      } catch {
        /* left for the system's temporary-file cleanup */
      }
    },
  };
}

async function sleep(ms: number) {
  await new Promise((resolve) => setTimeout(resolve, ms));
}

type Json = Record<string, unknown>;

// A shell that fails to start leaves WebDriver requests unanswered.
const REQUEST_TIMEOUT_MS = 60_000;

export class ShellSession {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
    private readonly sessionId: string,
    private readonly stderrChunks: string[],
  ) {}

  // Starts WebKitWebDriver and a session that launches the shell with "--automation".
  static async start(env: NodeJS.ProcessEnv): Promise<ShellSession> {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const stderrChunks: string[] = [];
    driver.stderr!.setEncoding('utf8').on('data', (chunk: string) => stderrChunks.push(chunk));
    driver.stdout!.setEncoding('utf8').on('data', (chunk: string) => stderrChunks.push(chunk));
    const base = `http://127.0.0.1:${port}`;
    for (let attempt = 0; ; attempt++) {
      try {
        const status = await fetch(`${base}/status`);
        if (status.ok) break;
      } catch {
        if (attempt > 100) throw new Error('WebKitWebDriver did not start');
      }
      await sleep(50);
    }
    const created = await fetch(`${base}/session`, {
      method: 'POST',
      signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary: shellBinary, args: ['--automation'] } },
        },
      }),
    });
    const body = (await created.json()) as { value: { sessionId?: string; message?: string } };
    if (!body.value.sessionId) {
      driver.kill();
      throw new Error(`session not created: ${JSON.stringify(body.value)} ${stderrChunks.join('')}`);
    }
    return new ShellSession(driver, base, body.value.sessionId, stderrChunks);
  }

  get stderr(): string {
    return this.stderrChunks.join('');
  }

  async command(method: string, path: string, body?: Json): Promise<unknown> {
    const response = await fetch(`${this.base}/session/${this.sessionId}${path}`, {
      method,
      signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
      headers: body ? { 'Content-Type': 'application/json' } : undefined,
      body: body ? JSON.stringify(body) : undefined,
    });
    const parsed = (await response.json()) as { value: unknown };
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(parsed.value)}`);
    return parsed.value;
  }

  async navigate(url: string): Promise<void> {
    await this.command('POST', '/url', { url });
  }

  async url(): Promise<string> {
    return (await this.command('GET', '/url')) as string;
  }

  async execute<T>(script: string, args: unknown[] = []): Promise<T> {
    return (await this.command('POST', '/execute/sync', { script, args })) as T;
  }

  async executeAsync<T>(script: string, args: unknown[] = []): Promise<T> {
    return (await this.command('POST', '/execute/async', { script, args })) as T;
  }

  /** A PNG of the view as the user sees it. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.command('GET', '/screenshot')) as string, 'base64');
  }

  /** Keeps a screenshot as test-results/screens/NAME for a person to look at. */
  async keepScreenshot(name: string): Promise<void> {
    const folder = join(import.meta.dirname, '..', '..', 'test-results', 'screens');
    mkdirSync(folder, { recursive: true });
    // What the document holds now, painted: two frames later.
    await this.executeAsync(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));',
    );
    writeFileSync(join(folder, name), await this.screenshot());
  }

  // Waits until a script returns a truthy value.
  async waitFor<T>(script: string, timeoutMs = 20_000): Promise<T> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.execute<T>(script).catch(() => undefined);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script}`);
      await sleep(100);
    }
  }

  // The shell's process id: the driver's one child.
  shellPid(): number {
    const out = execFileSync('ps', ['-o', 'pid=', '--ppid', String(this.driver.pid)], { encoding: 'utf8' });
    const pids = out
      .split('\n')
      .map((s) => Number(s.trim()))
      .filter((n) => n > 0);
    if (pids.length === 0) throw new Error('the shell is not running');
    return pids[0];
  }

  // Deleting the session closes the window; the shell then exits. Then the driver stops.
  async close(): Promise<void> {
    try {
      await this.command('DELETE', '');
    } finally {
      await stopProcess(this.driver);
    }
  }
}

export async function stopProcess(child: ChildProcess, timeoutMs = 5000): Promise<number | null> {
  if (child.exitCode !== null || child.signalCode !== null) return child.exitCode;
  const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  const code = await exited;
  clearTimeout(timer);
  return code;
}

// The shell's mapped top-level window. xdotool's own --sync can trip over windows that
// vanish while it looks (GTK makes and drops helper windows at start), so poll instead.
export async function visibleWindowOf(pid: number, timeoutMs = 60_000): Promise<string> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const out = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], {
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'ignore'],
      });
      const id = out.trim().split('\n')[0];
      if (id) return id;
    } catch {
      // nothing mapped yet, or a window went away during the search
    }
    if (Date.now() > deadline) {
      let alive = true;
      try {
        process.kill(pid, 0);
      } catch {
        alive = false;
      }
      throw new Error(`no visible window of process ${pid} (${alive ? 'running' : 'gone'})`);
    }
    await sleep(100);
  }
}

export function windowSize(id: string): { width: number; height: number } {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const width = Number(/Width:\s+(\d+)/.exec(info)![1]);
  const height = Number(/Height:\s+(\d+)/.exec(info)![1]);
  return { width, height };
}

export function windowTitle(id: string): { wmName: string; netWmName: string } {
  const read = (property: string) => execFileSync('xprop', ['-id', id, property], { encoding: 'utf8' }).trim();
  const value = (line: string) => {
    const m = /=\s*(.*)$/.exec(line);
    return m ? m[1].trim() : line;
  };
  return { wmName: value(read('WM_NAME')), netWmName: value(read('_NET_WM_NAME')) };
}

export function readText(path: string): string {
  return readFileSync(path, 'utf8');
}
