// Browser mode (the page build at "/") and the cross-origin rules.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { request } from 'node:http';
import { makeService, makeWebRoot } from '../harness.mjs';

const { service, root, cleanup } = makeService(['--dev']);
beforeAll(async () => {
  service.args.push('--web-root', makeWebRoot(root), '--allow-origin', 'http://127.0.0.1:5173');
  await service.start();
});
afterAll(() => cleanup());

// fetch normalises paths with dot segments; a raw request sends them as written.
function rawGet(
  path: string,
  headers: Record<string, string> = {},
  setHost = true,
): Promise<{ status: number; body: string }> {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: service.port, path, method: 'GET', headers, setHost }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c) => (body += c));
      res.on('end', () => resolve({ status: res.statusCode!, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

describe('browser mode', () => {
  it.each(['/', '/chat', '/chat/15', '/creation/app/run?roid=7', '/member'])(
    'serves the entry page at %s',
    async (path) => {
      const response = await fetch(service.origin + path);
      expect(response.status).toBe(200);
      expect(response.headers.get('content-type')).toBe('text/html; charset=utf-8');
      expect(await response.text()).toContain('<div id="root">');
    },
  );

  it('serves asset files with their type and a missing asset as not found', async () => {
    const asset = await fetch(`${service.origin}/assets/app.js`);
    expect(asset.status).toBe(200);
    expect(asset.headers.get('content-type')).toBe('text/javascript; charset=utf-8');
    expect(await asset.text()).toBe('console.log(1);');
    expect((await fetch(`${service.origin}/assets/missing.js`)).status).toBe(404);
  });

  it.each([
    '/../secret.txt',
    '/assets/../../secret.txt',
    '/%2e%2e/secret.txt',
    '/assets/%2E%2E/%2e%2e/secret.txt',
    '/..%2fsecret.txt',
  ])('refuses the path %s', async (path) => {
    const answer = await rawGet(path);
    expect(answer.body).not.toContain('outside the web root');
    expect(answer.status).not.toBe(200);
  });
});

describe('cross-origin rules', () => {
  const preflight = (origin: string) =>
    fetch(`${service.api}/user/info`, {
      method: 'OPTIONS',
      headers: {
        Origin: origin,
        'Access-Control-Request-Method': 'GET',
        'Access-Control-Request-Headers': 'authorization,x-auth-appid',
      },
    });

  it.each([['app://localhost'], ['own origin'], ['http://127.0.0.1:5173'], ['http://localhost:1420']])(
    'grants a preflight from %s',
    async (which) => {
      const origin = which === 'own origin' ? service.origin : which;
      const response = await preflight(origin);
      expect(response.status).toBe(204);
      expect(response.headers.get('access-control-allow-origin')).toBe(origin);
      const allowed = response.headers.get('access-control-allow-headers')!.toLowerCase().split(/,\s*/);
      expect(allowed).toEqual(
        expect.arrayContaining([
          'authorization',
          'content-type',
          'x-auth-appid',
          'x-auth-timestamp',
          'x-auth-platform',
          'x-auth-openid',
          'last-event-id',
        ]),
      );
      expect(response.headers.get('access-control-allow-methods')).toContain('POST');
    },
  );

  it.each([['https://evil.example'], ['null'], ['app://localhost.evil'], ['http://127.0.0.1:1']])(
    'grants nothing to %s',
    async (origin) => {
      const response = await preflight(origin);
      expect(response.headers.get('access-control-allow-origin')).toBeNull();
      const answer = await fetch(`${service.api}/recharge/cases`, { headers: { Origin: origin } });
      expect(answer.headers.get('access-control-allow-origin')).toBeNull();
    },
  );

  it('grants the app origin on answers and on reply streams', async () => {
    const { token } = await service.login('cors');
    const answer = await fetch(`${service.api}/user/info`, {
      headers: { Origin: 'app://localhost', Authorization: `Bearer ${token}` },
    });
    expect(answer.headers.get('access-control-allow-origin')).toBe('app://localhost');
    const asked = await service.ask(token, { content: 'cors' });
    const stream = await fetch(`${service.api}/chatapi/stream?token=${asked.body.data.token}`, {
      headers: { Origin: 'app://localhost' },
    });
    expect(stream.headers.get('access-control-allow-origin')).toBe('app://localhost');
    expect(stream.headers.get('content-type')).toBe('text/event-stream; charset=utf-8');
    expect(await stream.text()).toMatch(/data: \[DONE\]\n\n$/);
  });
});

describe('host names', () => {
  it('turns away requests that name another host (DNS rebinding) on a loopback service', async () => {
    const evil = await rawGet('/api/tessera/recharge/cases', { Host: `rebind.example:${service.port}` });
    expect(evil.status).toBe(403);
    expect(JSON.parse(evil.body)).toEqual({ code: 403, message: '无权操作' });
    expect((await rawGet('/', { Host: 'rebind.example' })).body).not.toContain('<div id="root">');
    expect((await rawGet('/', { Host: `localhost:${service.port}` })).status).toBe(200);
    // Only browsers rebind, and they always send Host; a request without one is served.
    expect((await rawGet('/', {}, false)).status).toBe(200);
  });
});

describe('start-up checks', () => {
  it('refuses a data directory that does not exist, with a clear message', async () => {
    const broken = makeService(['--dev']);
    const missing = broken.service as any;
    missing.dataDir = `${broken.root}/absent`;
    await expect(broken.service.start()).rejects.toThrow(/data directory .*absent does not exist/);
    await broken.cleanup();
  });
});
