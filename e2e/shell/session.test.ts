// The session boot in the real shell (WebKitGTK under Xvfb): the page at app://localhost signs in
// against the local stand-in service by its absolute, compiled-in address (a cross-origin call).
import { describe, expect, it } from 'vitest';
import { shellWithLocalService } from './local-service';

const live = shellWithLocalService([]);
const { service } = live;

describe('session boot in the shell', () => {
  it('signs in once against the local service and stores the token and the theme', async (context) => {
    if (live.skipReason) return context.skip(live.skipReason);
    const stored = await live.shell!.waitFor<string>("return localStorage.getItem('ts:us:tk')");
    const [expiry, token] = [stored.slice(0, stored.indexOf(':')), stored.slice(stored.indexOf(':') + 1)];
    expect(token).toMatch(/^[0-9a-f]{64}$/);
    expect(Number(expiry)).toBeGreaterThan(Date.now() / 1000);

    const page = await live.shell!.execute<Record<string, unknown>>(
      "return { origin: location.protocol + '//' + location.host, path: location.pathname, shell: typeof window.__SHELL__ !== 'undefined', theme: localStorage.getItem('ts:theme'), dataTheme: document.documentElement.getAttribute('data-theme'), notFound: document.body.innerText.includes('页面不存在'), active: document.querySelector('nav[data-variant=rail] [aria-current=page]')?.getAttribute('data-nav') }",
    );
    expect(page).toEqual({
      origin: 'app://localhost',
      path: '/',
      shell: true,
      theme: '-1:blue',
      dataTheme: 'blue',
      notFound: false,
      active: 'chat',
    });

    // The stored token is the one the service issued: it answers with the account.
    const info = await service.get('/user/info', token);
    expect(info.body.code).toBe(0);
    await live.shell!.waitFor<string>("return localStorage.getItem('ts:u:i')");
    const user = await live.shell!.execute<string>("return localStorage.getItem('ts:u:i')");
    expect(JSON.parse(user.slice(user.indexOf(':') + 1)).openid).toBe(info.body.data.openid);

    expect(service.log.match(/POST \/api\/tessera\/user\/login/g)?.length ?? 0).toBe(1);
  });

  it('after the storage is cleared, a reload signs in again as a new visitor', async (context) => {
    if (live.skipReason) return context.skip(live.skipReason);
    const before = await live.shell!.execute<string>("return localStorage.getItem('ts:u:i')");
    const openid = JSON.parse(before.slice(before.indexOf(':') + 1)).openid;
    await live.shell!.execute('localStorage.clear(); setTimeout(() => location.reload(), 0); return null');
    const after = await live.shell!.waitFor<string>("return localStorage.getItem('ts:u:i')");
    // Clearing the storage forgets the visitor id: the service makes a new anonymous account.
    expect(JSON.parse(after.slice(after.indexOf(':') + 1)).openid).not.toBe(openid);
    expect(service.log.match(/POST \/api\/tessera\/user\/login/g)?.length ?? 0).toBe(2);
  });
});
