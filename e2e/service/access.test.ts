// Authorization between two users on every resource endpoint, and the app catalogue.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeService, readStream } from '../harness.mjs';

const { service, cleanup } = makeService();
let alice: { token: string; uid: number };
let bob: { token: string; uid: number };
let aliceConversation = 0;
let aliceQuestion = 0;
let aliceReply = 0;
let alicePrivateRole = 0;
let alicePublicRole = 0;

beforeAll(async () => {
  await service.start();
  alice = await service.login('alice');
  bob = await service.login('bob');
  const asked = await service.ask(alice.token, { content: 'alice asks' });
  aliceConversation = asked.body.data.conversation_id;
  aliceQuestion = asked.body.data.question_id;
  const { parsed } = await readStream(`${service.api}/chatapi/stream?token=${asked.body.data.token}`);
  aliceReply = parsed[0].message_id;
  const roleFields = { intro: 'i', prompt: 'p', demo: 'd' };
  alicePrivateRole = (await service.post('/role/create', alice.token, { ...roleFields, name: 'secret', is_public: 2 }))
    .body.data.roid;
  alicePublicRole = (await service.post('/role/create', alice.token, { ...roleFields, name: 'shared', is_public: 1 }))
    .body.data.roid;
});
afterAll(() => cleanup());

describe("one user cannot reach another's data", () => {
  const attempts: Array<[string, () => Promise<any>, number]> = [
    ['list the messages', () => service.get('/messages', bob.token, { conversation_id: aliceConversation }), 404],
    [
      'delete the conversation',
      () => service.post('/conversation/delete', bob.token, { conversation_id: aliceConversation }),
      404,
    ],
    [
      'ask in the conversation',
      () => service.ask(bob.token, { content: 'hi', conversation_id: aliceConversation }),
      404,
    ],
    ['delete a message', () => service.post('/message/delete', bob.token, { message_id: aliceQuestion }), 404],
    [
      'set a context start',
      () => service.post('/message/set-cut-status', bob.token, { message_id: aliceReply, is_cut: 1 }),
      404,
    ],
    ['read a private app', () => service.get('/role/info', bob.token, { roid: alicePrivateRole }), 404],
    ['run a private app', () => service.ask(bob.token, { content: 'x', prompt: 'p', roid: alicePrivateRole }), 404],
    [
      'favourite a private app',
      () => service.post('/role/favorite', bob.token, { roid: alicePrivateRole, uid: bob.uid, status: 1 }),
      404,
    ],
    [
      'update a public app',
      () => service.post('/role/update', bob.token, { roid: alicePublicRole, name: 'mine', prompt: 'p', is_public: 1 }),
      403,
    ],
    [
      'update a private app',
      () =>
        service.post('/role/update', bob.token, { roid: alicePrivateRole, name: 'mine', prompt: 'p', is_public: 1 }),
      404,
    ],
    [
      "favourite in another's name",
      () => service.post('/role/favorite', bob.token, { roid: alicePublicRole, uid: alice.uid, status: 1 }),
      403,
    ],
  ];

  it.each(attempts)('bob cannot %s of alice', async (_what, attempt, code) => {
    const answer = await attempt();
    expect(answer.body.code).toBe(code);
    expect(answer.body.data).toBeUndefined();
  });

  it("leaves alice's data untouched and lists only the caller's own records", async () => {
    const messages = await service.get('/messages', alice.token, { conversation_id: aliceConversation });
    expect(messages.body.data.map((m: any) => [m.message_id, m.is_cut])).toEqual([
      [aliceQuestion, 0],
      [aliceReply, 0],
    ]);
    expect((await service.get('/conversations', bob.token)).body.data).toEqual([]);
    expect((await service.get('/recharge/orders', bob.token)).body.data).toEqual([]);
    expect((await service.get('/recharge/token-records', bob.token)).body.data).toEqual([]);
    const role = await service.get('/role/info', alice.token, { roid: alicePublicRole });
    expect(role.body.data.name).toBe('shared');
  });
});

describe('the app catalogue', () => {
  it('lists public apps for everyone and private ones only for their owner', async () => {
    const publicForBob = (await service.get('/roles', bob.token, { type: 'public' })).body.data;
    const names = publicForBob.map((r: any) => r.name);
    expect(names).toContain('shared');
    expect(names).not.toContain('secret');
    expect(names).toContain('翻译助手');
    const shared = publicForBob.find((r: any) => r.roid === alicePublicRole);
    expect(shared).toMatchObject({
      is_owner: false,
      is_favorite: false,
      is_public: 1,
      prompt: 'p',
      demo: 'd',
      intro: 'i',
      tags: '',
    });
    const own = (await service.get('/roles', alice.token, { type: 'private' })).body.data;
    expect(own.map((r: any) => r.name).sort()).toEqual(['secret', 'shared']);
    expect(own.every((r: any) => r.is_owner === true)).toBe(true);
    expect((await service.get('/roles', bob.token, { type: 'private' })).body.data).toEqual([]);
  });

  it('favourites and unfavourites a public app', async () => {
    const add = await service.post('/role/favorite', bob.token, { roid: alicePublicRole, uid: bob.uid, status: 1 });
    expect(add.body.code).toBe(0);
    const favorites = (await service.get('/roles', bob.token, { type: 'favorite' })).body.data;
    expect(favorites.map((r: any) => r.roid)).toEqual([alicePublicRole]);
    expect((await service.get('/role/info', bob.token, { roid: alicePublicRole })).body.data.is_favorite).toBe(true);
    await service.post('/role/favorite', bob.token, { roid: alicePublicRole, uid: bob.uid, status: 0 });
    expect((await service.get('/roles', bob.token, { type: 'favorite' })).body.data).toEqual([]);
  });

  it('drops a favourite from the list once its app turns private', async () => {
    const roid = (await service.post('/role/create', alice.token, { name: 'soon private', prompt: 'p', is_public: 1 }))
      .body.data.roid;
    await service.post('/role/favorite', bob.token, { roid, uid: bob.uid, status: 1 });
    expect((await service.get('/roles', bob.token, { type: 'favorite' })).body.data).toHaveLength(1);
    const update = await service.post('/role/update', alice.token, {
      roid,
      name: 'now private',
      prompt: 'p2',
      intro: '',
      demo: '',
      is_public: 2,
    });
    expect(update.body.code).toBe(0);
    expect((await service.get('/roles', bob.token, { type: 'favorite' })).body.data).toEqual([]);
    const info = (await service.get('/role/info', alice.token, { roid })).body.data;
    expect(info).toMatchObject({ name: 'now private', prompt: 'p2', is_public: 2, is_owner: true });
  });

  it('answers an unknown app as missing', async () => {
    expect((await service.get('/role/info', bob.token, { roid: 424242 })).body).toEqual({
      code: 404,
      message: '应用不存在',
    });
  });
});
