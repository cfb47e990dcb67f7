// Identity, the envelope and bad input, over real HTTP against corvina-service.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeService } from '../harness.mjs';

const { service, cleanup } = makeService();
beforeAll(() => service.start());
afterAll(() => cleanup());

describe('anonymous login by visitor id', () => {
  it('finds the same account again for the same visitor id and a new one for another', async () => {
    const first = await service.login('visitor-one');
    const again = await service.login('visitor-one');
    const other = await service.login('visitor-two');
    expect(again.uid).toBe(first.uid);
    expect(again.openid).toBe(first.openid);
    expect(again.token).not.toBe(first.token);
    expect(other.uid).not.toBe(first.uid);
    expect(first.token).toMatch(/^[0-9a-f]{32,}$/);
    const now = Math.floor(Date.now() / 1000);
    expect(first.expires_at).toBeGreaterThan(now + 86400);
  });

  it('answers user info and balance for the token', async () => {
    const { token, uid, openid } = await service.login('visitor-info');
    const info = await service.get('/user/info', token);
    expect(info.body).toMatchObject({ code: 0, data: { uid, openid, platform: 'fingerprint', phone: '' } });
    const balance = await service.get('/recharge/info', token);
    expect(balance.body.code).toBe(0);
    expect(balance.body.data).toEqual({
      left_times: 10,
      expire_time: 0,
      left_time: 0,
      gpt4_expire_time: 0,
      gpt4_left_time: 0,
      gpt4_left_tokens: 0,
    });
  });

  it('lets a token expire', async () => {
    const { token } = await service.login('visitor-expiring');
    expect((await service.get('/user/info', token)).body.code).toBe(0);
    await service.advanceClock(31 * 86400);
    const expired = await service.get('/user/info', token);
    expect(expired.body.code).toBe(401);
    expect(expired.body.message).toBe('登录已过期，请重新登录');
  });
});

describe('authentication of every call', () => {
  const guarded: Array<['GET' | 'POST', string]> = [
    ['GET', '/user/info'],
    ['GET', '/recharge/info'],
    ['GET', '/recharge/orders'],
    ['GET', '/recharge/token-records'],
    ['GET', '/recharge/cases'],
    ['GET', '/apps'],
    ['GET', '/conversations'],
    ['POST', '/conversation/clear'],
    ['POST', '/conversation/delete'],
    ['GET', '/messages'],
    ['POST', '/message/delete'],
    ['POST', '/message/set-cut-status'],
    ['POST', '/chatapi/text'],
    ['POST', '/chatweb/text'],
    ['GET', '/roles'],
    ['GET', '/role/info'],
    ['POST', '/role/create'],
    ['POST', '/role/update'],
    ['POST', '/role/favorite'],
  ];

  it.each(guarded)('%s %s refuses a call without a token', async (method, path) => {
    const answer = await service.call(method, path, {});
    expect(answer.body.code).toBe(401);
    expect(answer.body.message).toBe('请先登录');
    expect(answer.body.data).toBeUndefined();
  });

  it('does not take an openid header as a credential', async () => {
    const { openid } = await service.login('visitor-openid');
    const answer = await service.call('GET', '/user/info', {}, '', {
      'X-Auth-Platform': 'fingerprint',
      'X-Auth-Openid': openid,
    });
    expect(answer.body.code).toBe(401);
  });

  it.each([['Bearer 0123456789abcdef0123456789abcdef'], ['Bearer not-a-token'], ['Basic abc'], ['Bearer ']])(
    'refuses the authorization %j',
    async (authorization) => {
      const answer = await service.call('GET', '/user/info', {}, '', { Authorization: authorization });
      expect(answer.body.code).toBe(401);
    },
  );
});

describe('the envelope for bad input', () => {
  let token = '';
  beforeAll(async () => {
    token = (await service.login('visitor-bad-input')).token;
  });

  const badBodies: Array<[string, string, string]> = [
    ['/user/login', '{"platform": "fingerprint", ', 'not JSON'],
    ['/user/login', '[1, 2]', 'an array'],
    ['/user/login', '"text"', 'a string'],
    ['/user/login', '{"platform": "fingerprint"}', 'no fingerprint'],
    ['/user/login', '{"platform": "fingerprint", "fingerprint": 42}', 'a number for a text'],
    ['/user/login', '{"platform": "wechat", "fingerprint": "x"}', 'an unknown platform'],
    ['/user/login', `{"platform": "fingerprint", "fingerprint": "${'x'.repeat(300)}"}`, 'an overlong visitor id'],
    ['/chatapi/text', '{"model": "gpt-3.5-turbo"}', 'no content'],
    ['/chatapi/text', '{"content": ""}', 'empty content'],
    ['/chatapi/text', '{"content": ["a"]}', 'a list for content'],
    ['/chatapi/text', '{"content": "hi", "model": "gpt-5"}', 'an unknown model'],
    ['/chatapi/text', '{"content": "hi", "conversation_id": "abc"}', 'a non-numeric conversation id'],
    ['/chatapi/text', '{"content": "hi", "conversation_id": -3}', 'a negative conversation id'],
    ['/conversation/delete', '{}', 'no conversation id'],
    ['/conversation/delete', '{"conversation_id": {"id": 1}}', 'an object for an id'],
    ['/message/set-cut-status', '{"message_id": 1, "is_cut": 5}', 'an is_cut outside 0 and 1'],
    ['/role/create', '{"name": "x"}', 'no prompt'],
    ['/role/create', '{"name": "x", "prompt": "p", "is_public": 3}', 'an is_public outside 1 and 2'],
    ['/role/favorite', '{"roid": 1, "status": "yes"}', 'a text status'],
  ];

  it.each(badBodies)('POST %s with %s (%s) gets code 400 with a readable message', async (path, body, _why) => {
    const answer = await service.raw(
      'POST',
      service.api + path,
      { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body,
    );
    expect(answer.status).toBe(400);
    expect(answer.body.code).toBe(400);
    expect(answer.body.message).toMatch(/^请求参数有误：/);
    expect(answer.body.data).toBeUndefined();
  });

  it('refuses bad query values', async () => {
    expect((await service.get('/messages', token, { conversation_id: 'x' })).body.code).toBe(400);
    expect((await service.get('/messages', token)).body.code).toBe(400);
    expect((await service.get('/roles', token, { type: 'secret' })).body.code).toBe(400);
    expect((await service.get('/recharge/cases', token, { model: 'gpt-9' })).body.code).toBe(400);
  });

  it('refuses a body above the limit with an envelope and stays up', async () => {
    const huge = JSON.stringify({ content: 'x'.repeat(300 * 1024) });
    const answer = await service.raw(
      'POST',
      service.api + '/chatapi/text',
      { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      huge,
    );
    expect(answer.status).toBe(413);
    expect(answer.body).toEqual({ code: 413, message: '请求内容过大' });
    expect((await service.get('/user/info', token)).body.code).toBe(0);
  });

  it('refuses a question text above its own limit', async () => {
    const answer = await service.ask(token, { content: '问'.repeat(20000) });
    expect(answer.body.code).toBe(400);
  });

  it('answers unknown paths and wrong methods with envelopes', async () => {
    const unknown = await service.get('/nothing/here', token);
    expect(unknown.status).toBe(404);
    expect(unknown.body).toEqual({ code: 404, message: '接口不存在' });
    const wrongMethod = await service.post('/user/info', token);
    expect(wrongMethod.body.code).toBe(400);
    expect(wrongMethod.body.message).toBe('不支持的请求方法');
  });

  it('accepts ids as numbers or as texts of digits', async () => {
    const asked = await service.ask(token, { content: '编号' });
    const id = asked.body.data.conversation_id;
    const byText = await service.get('/messages', token, { conversation_id: String(id) });
    expect(byText.body.code).toBe(0);
    expect((await service.post('/conversation/delete', token, { conversation_id: String(id) })).body.code).toBe(0);
  });
});
