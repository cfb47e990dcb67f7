// Debian's Chromium driven by playwright-core, with a fresh profile per launch.
import { chromium, type Browser } from 'playwright-core';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll } from 'vitest';
import { makeService } from '../harness.mjs';

export const distDir = join(import.meta.dirname, '..', '..', 'dist');

export function assertPageBuilt(): void {
  if (!existsSync(join(distDir, 'index.html'))) {
    throw new Error(`no page build in ${distDir}: run "npm run build" first`);
  }
}

export function launchChromium(): Promise<Browser> {
  // launch() gives every browser its own temporary profile directory.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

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
