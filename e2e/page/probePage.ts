// A small page made for one test (an index.html and an entry under `root`, beside the page's own
// modules and style sheet), built with Vite and served on a loopback port for Chromium.
import preact from '@preact/preset-vite';
import tailwindcss from '@tailwindcss/vite';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join } from 'node:path';
import { build } from 'vite';

const types: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
};

/** Builds the page at `root` into `root/dist` and serves it; `address` is its root. */
export async function buildAndServe(root: string): Promise<{ address: string; close: () => Promise<void> }> {
  await build({
    root,
    configFile: false,
    logLevel: 'silent',
    plugins: [preact(), tailwindcss()],
    build: { outDir: join(root, 'dist'), emptyOutDir: true },
  });
  const server = createServer((request, response) => {
    const path = request.url === '/' ? '/index.html' : request.url!.split('?')[0]!;
    try {
      const body = readFileSync(join(root, 'dist', path));
      response.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    address: `http://127.0.0.1:${(server.address() as AddressInfo).port}/`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
