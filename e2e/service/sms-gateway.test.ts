// Codes sent through an operator-configured SMS gateway: the service against a fake gateway
// over real HTTP, without development mode.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { makeService } from '../harness.mjs';

const SECRET = 'gw-secret-7f3a9c';

interface GatewayRequest {
  method: string;
  path: string;
  headers: IncomingMessage['headers'];
  body: string;
}

/** A gateway that records every request and answers as `behaviour` says. */
class FakeGateway {
  requests: GatewayRequest[] = [];
  behaviour: 'ok' | 'fail' | 'hang' = 'ok';
  private server!: Server;
  private hanging: ServerResponse[] = [];
  url = '';

  async start() {
    this.server = createServer((req, res) => {
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (chunk: string) => (body += chunk));
      req.on('end', () => {
        this.requests.push({ method: req.method ?? '', path: req.url ?? '', headers: req.headers, body });
        if (this.behaviour === 'hang') this.hanging.push(res);
        else if (this.behaviour === 'fail') res.writeHead(500).end('{"error":"quota"}');
        else res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"ok":true}');
      });
    });
    await new Promise<void>((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.url = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}/send`;
  }

  async stop() {
    for (const res of this.hanging) res.destroy();
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }

  /** The code in the last request, from the body template used below. */
  lastCode(): string {
    return JSON.parse(this.requests.at(-1)!.body).params.code;
  }
}

const gateway = new FakeGateway();
const template = JSON.stringify({
  to: '+86{phone}',
  sign: 'Corvina',
  params: { code: '{code}', text: '验证码 {code}' },
});
// The gateway's address is known only once it listens; the service starts after it.
const { service, cleanup, root } = makeService([]);

beforeAll(async () => {
  await gateway.start();
  const secretFile = join(root, 'sms-secret');
  writeFileSync(secretFile, `Bearer ${SECRET}\n`);
  service.args.push(
    '--sms-gateway-url',
    gateway.url,
    '--sms-gateway-body',
    template,
    '--sms-gateway-header',
    'Authorization',
    '--sms-gateway-secret-file',
    secretFile,
    '--sms-gateway-timeout-ms',
    '800',
  );
  await service.start();
});
afterAll(async () => {
  await cleanup();
  await gateway.stop();
});
beforeEach(() => {
  gateway.behaviour = 'ok';
});

let phones = 0;
const newPhone = () => `1390000${String(1000 + phones++).padStart(4, '0')}`;
const sendCode = (phone: string) => service.post('/sms/send-captcha', '', { phone });

describe('SMS gateway', () => {
  it('posts the filled template with the secret header; the code it carries signs the user in', async () => {
    const phone = newPhone();
    const answer = await sendCode(phone);
    expect(answer.body).toEqual({ code: 0, message: 'ok', data: { expires_in: 300 } });
    const request = gateway.requests.at(-1)!;
    expect(request.method).toBe('POST');
    expect(request.path).toBe('/send');
    expect(request.headers['content-type']).toBe('application/json');
    expect(request.headers.authorization).toBe(`Bearer ${SECRET}`);
    const code = gateway.lastCode();
    expect(code).toMatch(/^\d{6}$/);
    expect(JSON.parse(request.body)).toEqual({
      to: `+86${phone}`,
      sign: 'Corvina',
      params: { code, text: `验证码 ${code}` },
    });

    const login = await service.call('POST', '/user/login', { platform: 'phone', phone, captcha: code });
    expect(login.body.code).toBe(0);
    expect(login.body.data.token).toMatch(/^[0-9a-f]{64}$/);
  });

  it('a gateway that fails gives the caller a clear error, and the log names neither the code nor the secret', async () => {
    gateway.behaviour = 'fail';
    const phone = newPhone();
    const answer = await sendCode(phone);
    expect(answer.status).toBe(503);
    expect(answer.body).toEqual({ code: 503, message: '短信发送失败，请稍后再试' });
    expect(service.log).toContain(
      `SMS gateway: sending to ${phone.slice(0, 3)}****${phone.slice(-4)} failed: HTTP 500`,
    );
    // Not even for a failed send may the code or the secret reach the log.
    for (const request of gateway.requests) expect(service.log).not.toContain(JSON.parse(request.body).params.code);
    expect(service.log).not.toContain(SECRET);
    expect(service.log).not.toContain(phone);
  });

  it('a gateway that does not answer times out into the same error, and other calls are answered meanwhile', async () => {
    gateway.behaviour = 'hang';
    const phone = newPhone();
    const pending = sendCode(phone);
    // While the gateway keeps the code waiting, the service's loop serves everyone else.
    const anonymous = await service.login('sms-gateway-visitor');
    expect((await service.get('/user/info', anonymous.token)).body.code).toBe(0);
    const answer = await pending;
    expect(answer.body).toEqual({ code: 503, message: '短信发送失败，请稍后再试' });
    expect(service.log).toMatch(/SMS gateway: sending to \d{3}\*{4}\d{4} failed: no answer within 800 ms/);
  });

  it('the caps on codes apply before the gateway: a second code within the minute is refused without a request', async () => {
    const phone = newPhone();
    expect((await sendCode(phone)).body.code).toBe(0);
    const before = gateway.requests.length;
    const again = await sendCode(phone);
    expect(again.body.code).toBe(429);
    expect(gateway.requests.length).toBe(before);
  });
});

describe('SMS settings at start', () => {
  it.each([
    [['--sms-gateway-url', 'http://127.0.0.1:9/x', '--sms-gateway-body', '{"phone":"{phone}"}'], 'no "{code}"'],
    [['--sms-gateway-url', 'http://127.0.0.1:9/x', '--sms-gateway-header', 'X-Key'], 'needs the secret'],
  ])('refuses %j', async (args, message) => {
    const { service: refused, cleanup: done } = makeService(args);
    await expect(refused.start()).rejects.toThrow(message);
    await done();
  });

  it('without a gateway and outside development mode, no code is sent and the caller is told so', async () => {
    const { service: plain, cleanup: done } = makeService([]);
    await plain.start();
    const answer = await plain.post('/sms/send-captcha', '', { phone: newPhone() });
    expect(answer.body).toEqual({ code: 500, message: '短信服务未开通' });
    await done();
  });
});
