// The one fake of the service for the page's unit tests, behind the shared MSW server: a table of
// handlers per domain (accounts, billing, conversations, asking, apps) over one record of the
// calls, and the records every feature's tests share. A test changes `data` before or during a
// run; `answers` makes a path fail (or answer anything else) the way the service would,
// `unreachable` makes every request fail at the network, `hold` keeps a path's answers back.
import { http, HttpResponse } from 'msw';
import { beforeEach } from 'vitest';
import type { BalanceRecord, UserRecord } from '../foundation/records';
import { server } from './server';

export const ANONYMOUS_USER = { uid: 7, openid: 'open-7', platform: 'fingerprint', phone: '' };
export const PHONE_USER = { uid: 8, openid: 'phone-8', platform: 'phone', phone: '13800138000' };
/** The tokens the fake's sign-in hands out: an anonymous one, and a phone login's (with captcha "123456"). */
export const ANONYMOUS_TOKEN = 'anon-token';
export const PHONE_TOKEN = 'phone-token';
/** The reply stream's token every accepted question or app run gets. */
export const STREAM_TOKEN = 'stream-token';

export const BALANCE = {
  left_times: 10,
  expire_time: 0,
  left_time: 0,
  gpt4_expire_time: 0,
  gpt4_left_time: 0,
  gpt4_left_tokens: 0,
};
export const NO_QUOTA = { ...BALANCE, left_times: 0 };

/** An app as the service describes it (the creation section's `RoleRecord` has the same shape). */
export interface AppRecord {
  roid?: number;
  name?: string;
  intro?: string;
  prompt?: string;
  demo?: string | null;
  is_public?: number;
  is_owner?: boolean | number;
  is_favorite?: boolean | number;
  tags?: string | null;
  [field: string]: unknown;
}

/** Three apps: the user's own private one, another's public one, and a public favourite. */
export const APPS = {
  mine: {
    roid: 1,
    name: '我的翻译',
    intro: '中英互译',
    prompt: '你是翻译',
    demo: 'hello',
    is_public: 2,
    is_owner: true,
    is_favorite: false,
    tags: '',
  },
  other: {
    roid: 2,
    name: '写诗',
    intro: '写一首诗',
    prompt: '你是诗人',
    demo: '春天',
    is_public: 1,
    is_owner: false,
    is_favorite: false,
    tags: '文学,诗歌',
  },
  liked: {
    roid: 3,
    name: '周报',
    intro: '写周报',
    prompt: '你写周报',
    demo: '本周',
    is_public: 1,
    is_owner: 0,
    is_favorite: 1,
    tags: null,
  },
} satisfies Record<string, AppRecord>;

export interface Call {
  path: string;
  method: string;
  query: URLSearchParams;
  /** The Authorization header, "" without one. */
  authorization: string;
  body: Record<string, unknown> | null;
}

export interface FakeData {
  /** The user of every session but the phone login's. */
  user: UserRecord;
  balance: BalanceRecord;
  orders: unknown;
  tokenRecords: unknown;
  conversations: Record<string, unknown>[];
  /** Each conversation's messages, by its id as text. */
  messages: Record<string, Record<string, unknown>[]>;
  /** Every app by id; "/role/info" answers from here (an unknown id: code 404). */
  roles: Record<number, AppRecord>;
  lists: { public: AppRecord[]; private: AppRecord[]; favorite: AppRecord[] };
  /** The envelopes of the answers by path, instead of what the handlers would say. */
  answers: Record<string, Record<string, unknown>>;
  /** Every request fails at the network (it is still recorded). */
  unreachable: boolean;
  /** Paths whose answers wait until `release(path)`. */
  held: Record<string, Array<() => void>>;
  calls: Call[];
}

type Answer = (call: Call, data: FakeData) => Response;

const ok = (payload: unknown) => HttpResponse.json({ code: 0, message: 'ok', data: payload } as never);
const refused = (code: number, message: string) => HttpResponse.json({ code, message } as never);
const signedIn = (call: Call) => call.authorization !== '';

const accounts: Record<string, Answer> = {
  '/user/login': ({ body }) =>
    body?.platform === 'fingerprint'
      ? ok({ token: ANONYMOUS_TOKEN, expires_at: 4102444800 })
      : body?.captcha === '123456'
        ? ok({ token: PHONE_TOKEN, expires_at: 4102444800 })
        : refused(400, '验证码错误'),
  '/user/info': (call, data) =>
    !signedIn(call)
      ? refused(401, '未登录')
      : ok(call.authorization === `Bearer ${PHONE_TOKEN}` ? PHONE_USER : data.user),
  '/sms/send-captcha': () => ok({ expires_in: 300 }),
};

const billing: Record<string, Answer> = {
  '/recharge/info': (_call, data) => ok(data.balance),
  '/recharge/orders': (_call, data) => ok(data.orders),
  '/recharge/token-records': (_call, data) => ok(data.tokenRecords),
};

const conversations: Record<string, Answer> = {
  '/conversations': (_call, data) => ok(data.conversations),
  '/messages': ({ query }, data) => ok(data.messages[query.get('conversation_id') ?? ''] ?? []),
};

// Like the service: no session, no question.
const ask: Answer = (call) => (signedIn(call) ? ok({ token: STREAM_TOKEN, content: '' }) : refused(401, '请先登录'));
const asking: Record<string, Answer> = { '/chatapi/text': ask, '/chatweb/text': ask };

const apps: Record<string, Answer> = {
  '/roles': ({ query }, data) => ok(data.lists[query.get('type') as keyof FakeData['lists']] ?? null),
  '/role/info': ({ query }, data) => {
    const role = data.roles[Number(query.get('roid'))];
    return role ? ok(role) : refused(404, '应用不存在');
  },
  '/role/create': () => ok({ roid: 40 }),
};

const handlers: Record<string, Answer> = { ...accounts, ...billing, ...conversations, ...asking, ...apps };

function freshData(): FakeData {
  return {
    user: { ...ANONYMOUS_USER },
    balance: { ...BALANCE },
    orders: [],
    tokenRecords: [],
    conversations: [],
    messages: {},
    roles: Object.fromEntries(Object.values(APPS).map((role) => [role.roid, { ...role }])) as FakeData['roles'],
    lists: { public: [APPS.other, APPS.liked], private: [APPS.mine], favorite: [APPS.liked] },
    answers: {},
    unreachable: false,
    held: {},
    calls: [],
  };
}

/**
 * The fake service for the calling test file: before each test its data starts afresh and its
 * handler is put (back) on the shared server, which drops every test's handlers after it.
 */
export function fakeService() {
  const data = freshData();
  const handler = http.all('*/api/tessera/*', async ({ request }) => {
    const url = new URL(request.url);
    const text = request.method === 'POST' ? await request.text() : '';
    const call: Call = {
      path: url.pathname.replace('/api/tessera', ''),
      method: request.method,
      query: url.searchParams,
      authorization: request.headers.get('Authorization') ?? '',
      body: text ? (JSON.parse(text) as Record<string, unknown>) : null,
    };
    data.calls.push(call);
    const held = data.held[call.path];
    if (held) await new Promise<void>((resolve) => held.push(resolve));
    if (data.unreachable) return HttpResponse.error();
    const answer = data.answers[call.path];
    if (answer) return HttpResponse.json(answer as never);
    return handlers[call.path]?.(call, data) ?? ok(null);
  });
  beforeEach(() => {
    Object.assign(data, freshData());
    server.use(handler);
  });
  return {
    data,
    server,
    callsTo: (path: string) => data.calls.filter((call) => call.path === path),
    /** Holds the answers of `path` until `release(path)`. */
    hold: (path: string) => (data.held[path] = []),
    release: (path: string) => {
      const waiting = data.held[path] ?? [];
      delete data.held[path];
      waiting.forEach((resolve) => resolve());
    },
  };
}
