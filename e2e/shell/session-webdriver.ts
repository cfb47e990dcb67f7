// A minimal W3C WebDriver client for WebKitWebDriver driving the shell's automation build.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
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

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export class ShellSession {
  private driver!: ChildProcess;
  private base = '';
  private sessionId = '';
  private driverLog = '';
  readonly home = mkdtempSync(join(tmpdir(), 'corvina-shell-session-'));

  /** Starts WebKitWebDriver and a session on `binary` with its own data and cache folders. */
  static async start(binary: string): Promise<ShellSession> {
    if (!process.env.DISPLAY) throw new Error('the shell needs an X display (run under xvfb-run)');
    const session = new ShellSession();
    const port = await freePort();
    session.base = `http://127.0.0.1:${port}`;
    session.driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: {
        ...process.env,
        XDG_DATA_HOME: join(session.home, 'data'),
        XDG_CACHE_HOME: join(session.home, 'cache'),
        // Mesa's shader cache is written by the web processes after they were told to quit,
        // which races with removing the profile folder.
        MESA_SHADER_CACHE_DISABLE: 'true',
        NO_AT_BRIDGE: '1',
      },
    });
    session.driver.stdout!.on('data', (chunk) => (session.driverLog += chunk));
    session.driver.stderr!.on('data', (chunk) => (session.driverLog += chunk));
    for (let i = 0; ; i++) {
      try {
        if ((await fetch(`${session.base}/status`)).ok) break;
      } catch {
        // not listening yet
      }
      if (i > 100) throw new Error(`WebKitWebDriver did not start: ${session.driverLog}`);
      await sleep(100);
    }
    const created = await session.command('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
    });
    session.sessionId = created.sessionId;
    return session;
  }

  private async command(method: string, path: string, body?: unknown): Promise<any> {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      // A browser that fails to start leaves the session request unanswered.
      signal: AbortSignal.timeout(60_000),
    }).catch((error: Error) => {
      throw new Error(`WebDriver ${method} ${path}: ${error.message}\n${this.driverLog}`);
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  /** Runs a function body in the page and returns its value. */
  execute<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return this.command('POST', `/session/${this.sessionId}/execute/sync`, { script, args });
  }

  /** Polls `script` until it returns something other than null or undefined. */
  async waitFor<T>(script: string, timeoutMs = 20_000): Promise<T> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.execute<T>(script).catch(() => null);
      if (value !== null && value !== undefined) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script}`);
      await sleep(100);
    }
  }

  async close(): Promise<void> {
    if (this.sessionId) await this.command('DELETE', `/session/${this.sessionId}`).catch(() => undefined);
    if (this.driver && this.driver.exitCode === null) {
      const exited = new Promise((resolve) => this.driver.once('exit', resolve));
      this.driver.kill('SIGTERM');
      await exited;
    }
    // The web processes may still be flushing their caches for a moment after the session ends;
    // a folder left in the temporary directory is no reason to fail the tests that used it.
    try {
      rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      console.warn(`could not remove ${this.home}: ${(error as Error).message}`);
    }
  }
}
