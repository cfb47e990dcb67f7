import { http, HttpResponse } from 'msw';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { saveToken, saveUserInfo } from './expiringStore';
import {
  apiUrl,
  askText,
  authHeaders,
  getJson,
  getUserInfo,
  listRoles,
  login,
  openReplyStream,
  postJson,
  queryString,
  sendRequest,
  settings,
} from './serviceClient';
import { FakeEventSource } from '../testing/FakeEventSource';
import { server } from '../testing/server';

const NOW = 1_700_000_000;
// Records what reached the service: method, full URL, headers and body.
let seen: { method: string; url: string; headers: Headers; body: string }[] = [];

beforeEach(() => {
  seen = [];
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW * 1000);
  server.use(
    http.all('*', async ({ request }) => {
      seen.push({ method: request.method, url: request.url, headers: request.headers, body: await request.text() });
      return HttpResponse.json({ code: 0, message: 'ok', data: { echoed: true } });
    }),
  );
});
afterEach(() => {
  delete (globalThis as { __SHELL__?: unknown }).__SHELL__;
});

const identity = (h: Headers) => ({
  appId: h.get('X-Auth-AppId'),
  timestamp: h.get('X-Auth-Timestamp'),
  platform: h.get('X-Auth-Platform'),
  openid: h.get('X-Auth-Openid'),
  authorization: h.get('Authorization'),
});

describe('apiUrl', () => {
  it('uses the relative base in a browser and the absolute one inside the shell, decided per call', async () => {
    expect(apiUrl('/user/info')).toBe('/api/tessera/user/info');
    (globalThis as { __SHELL__?: unknown }).__SHELL__ = {};
    expect(apiUrl('/user/info')).toBe(`${settings.serviceApiAddress}/user/info`);
    await getUserInfo();
    expect(seen[0].url).toBe('http://127.0.0.1:8420/api/tessera/user/info');
    delete (globalThis as { __SHELL__?: unknown }).__SHELL__;
    await getUserInfo();
    expect(new URL(seen[1].url).origin).toBe(location.origin);
    expect(new URL(seen[1].url).pathname).toBe('/api/tessera/user/info');
  });
});

describe('authentication headers', () => {
  const user = { openid: 'open-1', platform: 'fingerprint', phone: '' };
  it.each([
    [
      'token and user record: only Authorization',
      true,
      true,
      { platform: '', openid: '', authorization: 'Bearer t-1' },
    ],
    ['token only', true, false, { platform: '', openid: '', authorization: 'Bearer t-1' }],
    [
      'user record only: identity headers',
      false,
      true,
      { platform: 'fingerprint', openid: 'open-1', authorization: '' },
    ],
    ['neither: all five sent, three empty', false, false, { platform: '', openid: '', authorization: '' }],
  ])('%s', async (_name, withToken, withUser, expected) => {
    if (withToken) saveToken({ token: 't-1', expires_at: NOW + 100 });
    if (withUser) saveUserInfo(user);
    await getUserInfo();
    expect(identity(seen[0].headers)).toEqual({ appId: '2229', timestamp: String(NOW), ...expected });
  });

  it('are read fresh from storage at every call', () => {
    expect(authHeaders().Authorization).toBe('');
    saveToken({ token: 't-2', expires_at: NOW });
    expect(authHeaders().Authorization).toBe('Bearer t-2');
    vi.setSystemTime((NOW + 1) * 1000); // token expired: falls back to nothing
    expect(authHeaders()).toMatchObject({ Authorization: '', 'X-Auth-Timestamp': String(NOW + 1) });
  });

  it('a record without openid fills no identity header', () => {
    localStorage.setItem('ts:u:i', `-1:${JSON.stringify({ platform: 'phone', openid: '' })}`);
    expect(authHeaders()).toMatchObject({ 'X-Auth-Platform': '', 'X-Auth-Openid': '' });
  });
});

describe('getJson query', () => {
  it.each([
    ['insertion order, undefined skipped', { type: 'public', last_id: undefined, page: 2 }, '?type=public&page=2'],
    ['empty record adds no "?"', {}, ''],
    ['all undefined adds no "?"', { a: undefined }, ''],
    ['spaces and Chinese are UTF-8 encoded', { q: 'hello 世界' }, '?q=hello%20%E4%B8%96%E7%95%8C'],
    ['null and numbers become text', { a: null, b: 0, c: false }, '?a=null&b=0&c=false'],
    ['names are not encoded', { conversation_id: 5 }, '?conversation_id=5'],
  ])('%s', async (_name, params, expected) => {
    await getJson('http://svc.test/x', params, {});
    expect(seen[0].url).toBe(`http://svc.test/x${expected}`);
    expect(seen[0].method).toBe('GET');
  });

  it('component encoding keeps the unreserved marks and escapes the rest', () => {
    // checked on the text the page builds: the URL parser itself re-escapes "'" in queries
    expect(queryString({ v: "a-_.!~*'()&=/?#+ %" })).toBe("?v=a-_.!~*'()%26%3D%2F%3F%23%2B%20%25");
  });

  it('endpoint functions send their record as the query', async () => {
    await listRoles({ type: 'private' });
    expect(new URL(seen[0].url).search).toBe('?type=private');
  });
});

describe('postJson', () => {
  it('sends the JSON text of the record with its content type and the given headers', async () => {
    await postJson('http://svc.test/p', { phone: '138', n: 1 }, { 'X-One': '1' });
    expect(seen[0]).toMatchObject({ method: 'POST', body: '{"phone":"138","n":1}' });
    expect(seen[0].headers.get('Content-Type')).toBe('application/json');
    expect(seen[0].headers.get('X-One')).toBe('1');
  });

  it('login posts to /user/login with the five headers', async () => {
    await login({ platform: 'fingerprint', fingerprint: 'v1' });
    expect(new URL(seen[0].url).pathname).toBe('/api/tessera/user/login');
    expect(JSON.parse(seen[0].body)).toEqual({ platform: 'fingerprint', fingerprint: 'v1' });
    expect(seen[0].headers.get('X-Auth-AppId')).toBe('2229');
  });

  it.each([
    ['gpt-4', '/api/tessera/chatweb/text'],
    ['gpt-3.5-turbo', '/api/tessera/chatapi/text'],
    [undefined, '/api/tessera/chatapi/text'],
  ])('askText with model %s goes to %s with the whole request', async (model, path) => {
    const request = { content: 'hi', accept: 'stream', from: 1, model, conversation_id: 3 };
    await askText(request);
    expect(new URL(seen[0].url).pathname).toBe(path);
    expect(seen[0].body).toBe(JSON.stringify(request));
  });
});

describe('sendRequest outcomes', () => {
  const respond = (response: () => Response) => server.use(http.all('*', response));

  it('passes a JSON envelope through whatever the HTTP status', async () => {
    respond(() => HttpResponse.json({ code: 500, message: '服务内部错误，请稍后再试' }, { status: 500 }));
    expect(await sendRequest('GET', 'http://svc.test/a', {})).toEqual({
      code: 500,
      message: '服务内部错误，请稍后再试',
    });
  });

  it.each([
    ['HTTP 200 with an HTML body', () => HttpResponse.html('<html>oops</html>')],
    ['an empty body', () => new HttpResponse(null, { status: 200 })],
    ['JSON that is not an object', () => HttpResponse.json(42)],
    ['JSON null', () => HttpResponse.json(null)],
    ['a network error', () => HttpResponse.error()],
  ])('%s gives code -1 "request error"', async (_name, response) => {
    respond(response);
    await expect(sendRequest('POST', 'http://svc.test/a', {}, '{}')).resolves.toEqual({
      code: -1,
      message: 'request error',
    });
  });

  it('a request that cannot be made gives the failure envelope instead of throwing', async () => {
    await expect(sendRequest('GET', 'http://[bad', {})).resolves.toEqual({ code: -1, message: 'request error' });
  });
});

describe('openReplyStream', () => {
  it.each([
    [undefined, '/api/tessera/chatapi/stream?token=a+b/c='],
    ['gpt-3.5-turbo', '/api/tessera/chatapi/stream?token=a+b/c='],
    ['gpt-4', '/api/tessera/chatweb/stream?token=a+b/c='],
  ])('model %s opens %s with the token unencoded', (model, url) => {
    const stream = openReplyStream({ token: 'a+b/c=', model, content: 'q' }) as unknown as FakeEventSource;
    expect(stream.url).toBe(url);
  });

  it('uses the absolute address inside the shell', () => {
    (globalThis as { __SHELL__?: unknown }).__SHELL__ = {};
    const stream = openReplyStream({ token: 't' }) as unknown as FakeEventSource;
    expect(stream.url).toBe(`${settings.serviceApiAddress}/chatapi/stream?token=t`);
  });
});
