// Component-test helpers for the creation section: a fake service with apps behind the shared MSW
// server, and the section mounted in a session at a real (jsdom) address. Not in the build.
import { configure, render } from '@testing-library/preact';
import { http, HttpResponse } from 'msw';
import { beforeEach } from 'vitest';
import { Route, Router } from 'wouter-preact';
import { SessionProvider, type PageState } from '../foundation/pageState';
import { server } from '../testing/server';
import { StateProbe } from '../testing/session';
import { saveToken } from '../foundation/expiringStore';
import { CreationScreen } from './CreationScreen';
import { creationPaths } from './paths';
import type { RoleRecord } from './records';

// The section mounts with several service calls; on a busy machine a second is not always enough.
configure({ asyncUtilTimeout: 5000 });

export const ANONYMOUS = { uid: 7, openid: 'open-7', platform: 'fingerprint', phone: '' };
export const SIGNED_IN = { uid: 7, openid: 'open-7', platform: 'phone', phone: '13800000000' };
export const BALANCE = {
  left_times: 10,
  expire_time: 0,
  left_time: 0,
  gpt4_expire_time: 0,
  gpt4_left_time: 0,
  gpt4_left_tokens: 0,
};
export const NO_QUOTA = { ...BALANCE, left_times: 0 };

export interface Call {
  path: string;
  method: string;
  query: URLSearchParams;
  body: Record<string, unknown> | null;
}

export const APPS: Record<string, RoleRecord> = {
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
};

export interface FakeService {
  user: Record<string, unknown>;
  balance: Record<string, number>;
  /** Every app by id; "/role/info" answers from here (unknown ids: code 404). */
  roles: Record<number, RoleRecord>;
  lists: { public: RoleRecord[]; private: RoleRecord[]; favorite: RoleRecord[] };
  /** Envelopes of the next answers by path; a path without one answers as a service would. */
  answers: Record<string, Record<string, unknown>>;
  /** Paths whose answers wait until `release(path)`. */
  held: Record<string, Array<() => void>>;
  calls: Call[];
}

export function fakeService() {
  const data: FakeService = {
    user: { ...ANONYMOUS },
    balance: { ...BALANCE },
    roles: {},
    lists: { public: [], private: [], favorite: [] },
    answers: {},
    held: {},
    calls: [],
  };
  const ok = (payload: unknown) => HttpResponse.json({ code: 0, message: 'ok', data: payload } as never);
  const handler = http.all('*/api/tessera/*', async ({ request }) => {
    const url = new URL(request.url);
    const path = url.pathname.replace('/api/tessera', '');
    const text = request.method === 'POST' ? await request.text() : '';
    const body = text ? JSON.parse(text) : null;
    data.calls.push({ path, method: request.method, query: url.searchParams, body });
    if (data.held[path]) await new Promise<void>((resolve) => data.held[path].push(resolve));
    if (data.answers[path]) return HttpResponse.json(data.answers[path] as never);
    switch (path) {
      case '/user/info':
        return ok(data.user);
      case '/recharge/info':
        return ok(data.balance);
      case '/roles':
        return ok(data.lists[url.searchParams.get('type') as keyof FakeService['lists']] ?? null);
      case '/role/info': {
        const role = data.roles[Number(url.searchParams.get('roid'))];
        return role ? ok(role) : HttpResponse.json({ code: 404, message: '应用不存在' });
      }
      case '/role/create':
        return ok({ roid: 40 });
      case '/chatapi/text':
      case '/chatweb/text':
        return ok({ token: 'run-token', content: '', conversation_id: 0 });
      default:
        return ok(null);
    }
  });
  const reset = () =>
    Object.assign(data, {
      user: { ...ANONYMOUS },
      balance: { ...BALANCE },
      roles: Object.fromEntries(Object.values(APPS).map((role) => [role.roid, { ...role }])),
      lists: { public: [APPS.other, APPS.liked], private: [APPS.mine], favorite: [APPS.liked] },
      answers: {},
      held: {},
      calls: [],
    });
  // The shared server drops every test's handlers after it; this one comes back before each,
  // with the apps as they were.
  beforeEach(() => {
    reset();
    server.use(handler);
  });
  return {
    data,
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

/** Mounts the creation section at `path`, by default in a session that already holds a token. */
export function renderCreation(path: string, { signedIn = true }: { signedIn?: boolean } = {}) {
  history.replaceState(null, '', path);
  if (signedIn) saveToken({ token: 'session-token', expires_at: Math.floor(Date.now() / 1000) + 3600 });
  let page: PageState | undefined;
  const result = render(
    <Router>
      <SessionProvider>
        <StateProbe onState={(state) => (page = state)} />
        {/* Only on the section's addresses, so navigating away leaves the section. */}
        <Route path={creationPaths}>
          <CreationScreen />
        </Route>
      </SessionProvider>
    </Router>,
  );
  return { ...result, page: () => page! };
}
