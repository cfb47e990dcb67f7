// The hooks of a test file that drives the page in Chromium against the stand-in service.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { assertPageBuilt, distDir, launchChromium, makeService } from '../harness.mjs';

/**
 * Registers the hooks that start the stand-in service serving the page build (with
 * `serviceArgs` added) and one Chromium; returns the live pair.
 */
export function browserWithService(serviceArgs: string[] = []) {
  const { service, cleanup } = makeService(['--dev', '--web-root', distDir, ...serviceArgs]);
  const live = { service, browser: undefined as unknown as Browser };
  beforeAll(async () => {
    assertPageBuilt();
    await service.start();
    live.browser = await launchChromium();
  });
  afterAll(async () => {
    await live.browser?.close();
    await cleanup();
  });
  return live;
}
