// The bridge inside the real program: the automation build of the shell, driven by
// WebKitWebDriver under Xvfb, with the embedded page loaded at app://localhost.
import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { programVersion } from '../programVersion';
import { makeProfile, ShellSession, shellBinary, type Profile } from '../harness.mjs';

const GREETING_END = '! You have been greeted from the host side.';

let profile: Profile;
let session: ShellSession;

const run = (script: string) => session.execute(script);
const call = (invoke: string) =>
  session.executeAsync(
    `const done = arguments[arguments.length - 1];
      ${invoke}.then((value) => done({ ok: true, value }), (e) => done({ ok: false, value: e instanceof Error ? 'Error: ' + e.message : e }));`,
  );

beforeAll(async () => {
  if (!process.env.DISPLAY) throw new Error('the shell needs an X display (run under xvfb-run)');
  if (!existsSync(shellBinary)) throw new Error(`no shell at ${shellBinary}`);
  profile = makeProfile({ prefix: 'corvina-bridge-shell-' });
  session = await ShellSession.start(profile.env);
});

afterAll(async () => {
  await session?.close().catch(() => undefined);
  profile?.remove();
});

describe('bridge in the shell', () => {
  it('serves the page at the app origin with __SHELL__ present', async () => {
    expect(await session.url()).toMatch(/^app:\/\/localhost(\/|$)/);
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
