// The bridge inside the real program: the automation build of the shell, driven by
// WebKitWebDriver under Xvfb, with the embedded page loaded at app://localhost.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { programVersion } from '../programVersion';
import { buildDir } from './bridge-harness';
import { freePort } from './shell-driver';

const shellBinary = join(buildDir, 'shell', 'corvina');
const GREETING_END = '! You have been greeted from the host side.';

let driver: ChildProcess;
let base: string;
let session: string;
let home: string;

async function webdriver(method: string, path: string, body?: unknown): Promise<any> {
  const response = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = (await response.json()) as { value: any };
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

// Waits until the driver answers; it needs a moment after start to listen.
async function driverReady(deadline: number): Promise<void> {
  for (;;) {
    try {
      await webdriver('GET', '/status');
      return;
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

const run = (script: string) => webdriver('POST', `/session/${session}/execute/sync`, { script, args: [] });
const call = (invoke: string) =>
  webdriver('POST', `/session/${session}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      ${invoke}.then((value) => done({ ok: true, value }), (e) => done({ ok: false, value: e instanceof Error ? 'Error: ' + e.message : e }));`,
    args: [],
  });

beforeAll(async () => {
  if (!process.env.DISPLAY) throw new Error('the shell needs an X display (run under xvfb-run)');
  if (!existsSync(shellBinary)) throw new Error(`no shell at ${shellBinary}`);
  home = mkdtempSync(join(tmpdir(), 'corvina-bridge-shell-'));
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      MESA_SHADER_CACHE_DISABLE: 'true',
    },
    stdio: 'ignore',
  });
  await driverReady(Date.now() + 20_000);
  const created = await webdriver('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: shellBinary, args: ['--automation'] } } },
  });
  session = created.sessionId;
});

afterAll(async () => {
  if (session) await webdriver('DELETE', `/session/${session}`).catch(() => undefined);
  if (driver && driver.exitCode === null) {
    const exited = new Promise((resolve) => driver.once('exit', resolve));
    driver.kill();
    await exited;
  }
  // WebKit's helper processes may still be finishing writes into the profile for a moment.
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

describe('bridge in the shell', () => {
  it('serves the page at the app origin with __SHELL__ present', async () => {
    expect(await webdriver('GET', `/session/${session}/url`)).toMatch(/^app:\/\/localhost(\/|$)/);
    expect(await run('return [typeof window.__SHELL__, typeof window.__SHELL_INVOKE__]')).toEqual([
      'object',
      'function',
    ]);
  });

  it.each([
    ["__SHELL_INVOKE__('greet', { name: 'Shell' })", { ok: true, value: 'Hello, Shell' + GREETING_END }],
    [
      "__SHELL_INVOKE__('greet')",
      { ok: false, value: 'invalid args `name` for command `greet`: command greet missing required key name' },
    ],
    [
      "__SHELL_INVOKE__('greet', { name: 5 })",
      { ok: false, value: 'invalid args `name` for command `greet`: invalid type: integer `5`, expected a string' },
    ],
    ['__SHELL_INVOKE__(5)', { ok: false, value: 'Error: Invalid argument type.' }],
    [
      "__SHELL_INVOKE__('shell', { __shellModule: 'App', message: { cmd: 'getAppVersion' } })",
      { ok: true, value: programVersion },
    ],
    [
      "__SHELL_INVOKE__('shell', { __shellModule: 'Shell', message: { cmd: 'open', path: 'javascript:alert(1)' } })",
      { ok: false, value: 'Shell open refused: `javascript:alert(1)` does not match the allowed pattern ^https?://' },
    ],
  ])('%s', async (invoke, expected) => {
    expect(await call(invoke)).toEqual(expected);
  });
});
