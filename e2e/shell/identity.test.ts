// Who the page signs in as in the real shell: each user data folder is its own anonymous
// visitor (two people sharing a machine never share an account) and keeps it across restarts.
import { rmSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeService, compiledInPort, makeProfile, portIsFree, ShellSession } from '../harness.mjs';

const port = compiledInPort();
const { service, cleanup, root } = makeService(['--dev', '--verbose', '--port', String(port)]);
let skipReason = '';

beforeAll(async () => {
  if (!(await portIsFree(port))) {
    skipReason = `port ${port} is busy; the shell's compiled-in service address needs it`;
    return;
  }
  await service.start();
});
afterAll(async () => {
  if (service.child) await cleanup();
  else rmSync(root, { recursive: true, force: true });
});

const stored = (session: ShellSession, key: string) =>
  session.waitFor<string>(
    `const v = localStorage.getItem(${JSON.stringify(key)}); return v ? v.slice(v.indexOf(':') + 1) : null`,
  );
const openidOf = async (session: ShellSession) => JSON.parse(await stored(session, 'ts:u:i')).openid as string;
const logins = () => service.log.match(/POST \/api\/tessera\/user\/login/g)?.length ?? 0;

describe('anonymous identity in the shell', () => {
  it('two data folders are two accounts; a restart keeps each its own', async (context) => {
    if (skipReason) return context.skip(skipReason);
    const alice = makeProfile();
    const bob = makeProfile();
    try {
      let session = await ShellSession.start(alice.env);
      const aliceOpenid = await openidOf(session);
      const aliceVisitor = await stored(session, 'ts:v:id');
      expect(aliceVisitor).toMatch(/^[0-9a-f]{32}$/);
      await session.close();

      session = await ShellSession.start(bob.env);
      const bobOpenid = await openidOf(session);
      expect(bobOpenid).not.toBe(aliceOpenid);
      expect(await stored(session, 'ts:v:id')).not.toBe(aliceVisitor);
      await session.close();
      expect(logins()).toBe(2);

      // Alice again: her stored session, and after it is gone her visitor id signs in to her account.
      session = await ShellSession.start(alice.env);
      try {
        expect(await openidOf(session)).toBe(aliceOpenid);
        expect(await stored(session, 'ts:v:id')).toBe(aliceVisitor);
        await session.execute(
          "['ts:us:tk', 'ts:u:i'].forEach((k) => localStorage.removeItem(k)); setTimeout(() => location.reload(), 0); return null",
        );
        expect(await openidOf(session)).toBe(aliceOpenid);
        // The service logs a request once it has answered it: the line may trail the page's store.
        await expect.poll(logins).toBe(3);
      } finally {
        await session.close();
      }
    } finally {
      alice.remove();
      bob.remove();
    }
  });
});
