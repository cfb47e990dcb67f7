// The real shell against the local stand-in service. The page inside the shell calls the
// service at the address compiled in with the build's CORVINA_SERVICE_PORT (8420 by default),
// so the service must listen on exactly that port; when another program holds it, the tests
// of the file skip with the reason instead of talking to a stranger.
import { existsSync, rmSync } from 'node:fs';
import { afterAll, beforeAll } from 'vitest';
import { compiledInPort, makeProfile, makeService, portIsFree, ShellSession, shellBinary } from '../harness.mjs';

/** Registers the hooks that start the service and then the shell; returns the live pair. */
export function shellWithLocalService(serviceArgs: string[]) {
  const port = compiledInPort();
  const profile = makeProfile();
  const { service, cleanup, root } = makeService(['--dev', '--verbose', '--port', String(port), ...serviceArgs]);
  // The profile is handed out so that a test can restart the shell on the same storage.
  const live = { service, profile, shell: undefined as ShellSession | undefined, skipReason: '' };

  beforeAll(async () => {
    if (!existsSync(shellBinary)) throw new Error(`no shell at ${shellBinary}; build it with -DCORVINA_AUTOMATION=ON`);
    if (!(await portIsFree(port))) {
      live.skipReason = `port ${port} is busy; the shell's compiled-in service address needs it`;
      return;
    }
    await service.start();
    if (service.port !== port) throw new Error(`service took port ${service.port}, not ${port}`);
    live.shell = await ShellSession.start(profile.env);
  });
  afterAll(async () => {
    try {
      await live.shell?.close();
      profile.remove();
    } finally {
      // The service must stop even when closing the shell failed.
      if (service.child) await cleanup();
      else rmSync(root, { recursive: true, force: true }); // never started
    }
  });
  return live;
}
