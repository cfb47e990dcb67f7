// The bridge harness page in an ordinary browser: no shell, so no bridge. Also the bridge's own
// document-start script, forced into a page of another origin, must leave it untouched.
import { createServer, type Server } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { AddressInfo } from 'node:net';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium } from '../harness.mjs';

const shellDir = join(import.meta.dirname, '..', '..', 'shell', 'bridge');
const harnessPage = readFileSync(join(shellDir, 'tests', 'harness_page.html'));
const bridgeScript = join(shellDir, 'bridge.js');

let server: Server;
let address: string;
let browser: Browser;

beforeAll(async () => {
  server = createServer((_request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(harnessPage);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  address = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
});

describe('the same page in Chromium', () => {
  it('has no __SHELL__, neither for its first script nor later', async () => {
    const page = await browser.newPage();
    await page.goto(address);
    expect(await page.evaluate(() => [(window as any).__firstScriptSaw, typeof (window as any).__SHELL__])).toEqual([
      'undefined',
      'undefined',
    ]);
    await page.close();
  });

  it('stays untouched by the bridge script outside the app origin', async () => {
    const page = await browser.newPage();
    await page.addInitScript({ path: bridgeScript });
    await page.goto(address);
    expect(
      await page.evaluate(() => {
        const w = window as any;
        return {
          firstScriptSaw: w.__firstScriptSaw,
          globals: ['__SHELL__', '__SHELL_IPC__', '__SHELL_INVOKE__', '__SHELL_POST_MESSAGE__'].filter(
            (name) => name in w,
          ),
          nativeAlert: /\[native code\]/.test(String(window.alert)),
          nativeConfirm: /\[native code\]/.test(String(window.confirm)),
          nativeNotification: /\[native code\]/.test(String(window.Notification)),
        };
      }),
    ).toEqual({
      firstScriptSaw: 'undefined',
      globals: [],
      nativeAlert: true,
      nativeConfirm: true,
      nativeNotification: true,
    });
    await page.close();
  });
});
