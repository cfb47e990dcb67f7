// Component-test helpers for the member dialogs: a fake service behind MSW that knows an
// anonymous and a phone account by their tokens. Not part of the page build.
import { http, HttpResponse } from 'msw';
import { beforeEach } from 'vitest';
import { server } from '../testing/server';

export const ANON_USER = { uid: 7, openid: 'anon-7', platform: 'fingerprint', phone: '' };
export const PHONE_USER = { uid: 8, openid: 'phone-8', platform: 'phone', phone: '13800138000' };
export const ANON_TOKEN = 'anon-token';
export const PHONE_TOKEN = 'phone-token';

export interface Call {
  path: string;
  method: string;
  authorization: string;
  body: Record<string, unknown> | null;
}

export interface FakeMemberService {
  balance: Record<string, number>;
  orders: unknown;
  tokenRecords: unknown;
  /** The envelopes of the next answers, by path; overrides the accounts' behaviour. */
  answers: Record<string, Record<string, unknown>>;
  calls: Call[];
}

export function fakeMemberService() {
  const data: FakeMemberService = { balance: { left_times: 5 }, orders: [], tokenRecords: [], answers: {}, calls: [] };
  const ok = (payload: unknown) => HttpResponse.json({ code: 0, message: 'ok', data: payload } as never);
  const handler = http.all('*/api/tessera/*', async ({ request }) => {
    const url = new URL(request.url);
    const path = url.pathname.replace('/api/tessera', '');
    const text = request.method === 'POST' ? await request.text() : '';
    const authorization = request.headers.get('Authorization') ?? '';
    const body = text ? (JSON.parse(text) as Record<string, unknown>) : null;
    data.calls.push({ path, method: request.method, authorization, body });
    if (data.answers[path]) return HttpResponse.json(data.answers[path] as never);
    const user = authorization === `Bearer ${PHONE_TOKEN}` ? PHONE_USER : authorization ? ANON_USER : null;
    switch (path) {
      case '/user/login':
        return body?.platform === 'fingerprint'
          ? ok({ token: ANON_TOKEN, expires_at: 4102444800 })
          : body?.captcha === '123456'
            ? ok({ token: PHONE_TOKEN, expires_at: 4102444800 })
            : HttpResponse.json({ code: 400, message: '验证码错误' });
      case '/user/info':
        return user ? ok(user) : HttpResponse.json({ code: 401, message: '未登录' });
      case '/recharge/info':
        return ok(data.balance);
      case '/recharge/orders':
        return ok(data.orders);
      case '/recharge/token-records':
        return ok(data.tokenRecords);
      case '/sms/send-captcha':
        return ok({ expires_in: 300 });
      default:
        return ok(null);
    }
  });
  // The shared server drops every test's handlers after it; this one comes back before each.
  beforeEach(() => server.use(handler));
  return { server, data, callsTo: (p: string) => data.calls.filter((c) => c.path === p) };
}
