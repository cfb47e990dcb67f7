// The session boot in the real shell (WebKitGTK under Xvfb): the page at app://localhost signs in
// against the local stand-in service by its absolute, compiled-in address (a cross-origin call).
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildDir, makeService } from '../service/server';
import { portIsFree, ShellSession } from './session-webdriver';

// The page inside the shell calls the service at the address compiled in with the build's
// CORVINA_SERVICE_PORT (8420 by default), so the service must listen on exactly that port.
function compiledInPort(): number {
  try {
    const cache = readFileSync(join(buildDir, 'CMakeCache.txt'), 'utf8');
    const match = /^CORVINA_SERVICE_PORT:\w+=(\d+)$/m.exec(cache);
    if (match) return Number(match[1]);
  } catch {
    // no cache: the default build
  }
  return 8420;
}
const COMPILED_IN_PORT = compiledInPort();
const shellBinary = join(buildDir, 'shell', 'corvina');
const { service, cleanup, root } = makeService(['--dev', '--verbose', '--port', String(COMPILED_IN_PORT)]);
let skipReason = '';
let shell: ShellSession | undefined;

beforeAll(async () => {
  if (!existsSync(shellBinary)) throw new Error(`no shell at ${shellBinary}; build it with -DCORVINA_AUTOMATION=ON`);
  if (!(await portIsFree(COMPILED_IN_PORT))) {
    skipReason = `port ${COMPILED_IN_PORT} is busy; the shell's compiled-in service address needs it`;
    return;
  }
  await service.start();
  if (service.port !== COMPILED_IN_PORT) throw new Error(`service took port ${service.port}, not ${COMPILED_IN_PORT}`);
  shell = await ShellSession.start(shellBinary);
});
afterAll(async () => {
  try {
    await shell?.close();
  } finally {
    // The service must stop even when closing the shell failed.
    if (service.child) await cleanup();
    else rmSync(root, { recursive: true, force: true }); // never started
  }
});

describe('session boot in the shell', () => {
  it('signs in once against the local service and stores the token and the theme', async (context) => {
    if (skipReason) return context.skip(skipReason);
    const stored = await shell!.waitFor<string>("return localStorage.getItem('ts:us:tk')");
    const [expiry, token] = [stored.slice(0, stored.indexOf(':')), stored.slice(stored.indexOf(':') + 1)];
    expect(token).toMatch(/^[0-9a-f]{64}$/);
    expect(Number(expiry)).toBeGreaterThan(Date.now() / 1000);

    const page = await shell!.execute<Record<string, unknown>>(
      "return { origin: location.protocol + '//' + location.host, path: location.pathname, shell: typeof window.__SHELL__ !== 'undefined', theme: localStorage.getItem('ts:theme'), dataTheme: document.documentElement.getAttribute('data-theme'), notFound: document.body.innerText.includes('页面不存在'), active: document.querySelector('nav[data-variant=rail] [aria-current=page]')?.getAttribute('data-nav') }",
    );
    expect(page).toEqual({ origin: 'app://localhost', path: '/', shell: true, theme: '-1:blue', dataTheme: 'blue', notFound: false, active: 'chat' });

    // The stored token is the one the service issued: it answers with the account.
    const info = await service.get('/user/info', token);
    expect(info.body.code).toBe(0);
    await shell!.waitFor<string>("return localStorage.getItem('ts:u:i')");
    const user = await shell!.execute<string>("return localStorage.getItem('ts:u:i')");
    expect(JSON.parse(user.slice(user.indexOf(':') + 1)).openid).toBe(info.body.data.openid);

    expect(service.log.match(/POST \/api\/tessera\/user\/login/g)?.length ?? 0).toBe(1);
  });

  it('after the storage is cleared, a reload signs in again as the same visitor', async (context) => {
    if (skipReason) return context.skip(skipReason);
    const before = await shell!.execute<string>("return localStorage.getItem('ts:u:i')");
    const openid = JSON.parse(before.slice(before.indexOf(':') + 1)).openid;
    await shell!.execute('localStorage.clear(); setTimeout(() => location.reload(), 0); return null');
    const after = await shell!.waitFor<string>("return localStorage.getItem('ts:u:i')");
    // The service keeps one account per visitor id: the same account means the same id.
    expect(JSON.parse(after.slice(after.indexOf(':') + 1)).openid).toBe(openid);
    expect(service.log.match(/POST \/api\/tessera\/user\/login/g)?.length ?? 0).toBe(2);
  });
});
