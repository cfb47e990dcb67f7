// Component-test helpers for the chat screen: a fake service behind MSW, a fake reply stream,
// and the screen mounted in a session at a real (jsdom) browser address. Not part of the build.
import { render } from '@testing-library/preact';
import { http, HttpResponse } from 'msw';
import { beforeEach } from 'vitest';
import { Router } from 'wouter-preact';
import { SessionProvider, type PageState } from '../foundation/pageState';
import { server } from '../testing/server';
import { StateProbe } from '../testing/session';
import { saveToken } from '../foundation/expiringStore';
import { ChatScreen } from './ChatScreen';
import type { ConversationRecord, MessageRecord } from './records';

export const USER = { uid: 7, openid: 'open-7', platform: 'fingerprint', phone: '' };
export const BALANCE = {
  left_times: 10,
  expire_time: 0,
  left_time: 0,
  gpt4_expire_time: 0,
  gpt4_left_time: 0,
  gpt4_left_tokens: 0,
};

export interface Call {
  path: string;
  method: string;
  query: URLSearchParams;
  body: Record<string, unknown> | null;
}

/** The fake service's data; tests change it before or during a run. */
export interface FakeService {
  conversations: ConversationRecord[];
  messages: Record<string, MessageRecord[]>;
  balance: Record<string, number>;
  /** The envelopes of the next answers, by path; a path without an entry answers code 0. */
  answers: Record<string, Record<string, unknown>>;
  calls: Call[];
}

export function fakeService() {
  const data: FakeService = { conversations: [], messages: {}, balance: { ...BALANCE }, answers: {}, calls: [] };
  const ok = (payload: unknown) => HttpResponse.json({ code: 0, message: 'ok', data: payload } as never);
  const handler = http.all('*/api/tessera/*', async ({ request }) => {
    const url = new URL(request.url);
    const path = url.pathname.replace('/api/tessera', '');
    const text = request.method === 'POST' ? await request.text() : '';
    data.calls.push({ path, method: request.method, query: url.searchParams, body: text ? JSON.parse(text) : null });
    if (data.answers[path]) return HttpResponse.json(data.answers[path] as never);
    // Like the service: no session, no question.
    if (path.endsWith('/text') && !request.headers.get('Authorization')) {
      return HttpResponse.json({ code: 401, message: '请先登录' } as never);
    }
    switch (path) {
      case '/user/info':
        return ok(USER);
      case '/recharge/info':
        return ok(data.balance);
      case '/conversations':
        return ok(data.conversations);
      case '/messages':
        return ok(data.messages[url.searchParams.get('conversation_id') ?? ''] ?? []);
      case '/chatapi/text':
      case '/chatweb/text':
        return ok({ token: 'stream-token', content: '' });
      default:
        return ok(null);
    }
  });
  // The shared server drops every test's handlers after it; this one comes back before each.
  beforeEach(() => server.use(handler));
  return { data, server, callsTo: (path: string) => data.calls.filter((call) => call.path === path) };
}

/** Mounts the chat screen at `path` in a session that already holds a token (unless `signedIn` is false). */
export function renderChat(path = '/chat', { signedIn = true }: { signedIn?: boolean } = {}) {
  history.replaceState(null, '', path);
  if (signedIn) saveToken({ token: 'session-token', expires_at: Math.floor(Date.now() / 1000) + 3600 });
  let current: PageState | undefined;
  const result = render(
    <Router>
      <SessionProvider>
        <StateProbe onState={(state) => (current = state)} />
        <ChatScreen />
      </SessionProvider>
    </Router>,
  );
  return { ...result, page: () => current! };
}
