// Debian's Chromium driven by playwright-core, with a fresh profile per launch.
import { chromium, type Browser } from 'playwright-core';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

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
