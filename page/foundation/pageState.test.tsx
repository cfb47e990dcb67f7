import { act, waitFor } from '@testing-library/preact';
import { http, HttpResponse } from 'msw';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { noQuota, retryDelayMs } from './pageState';
import { renderWithSession } from '../testing/session';
import { server } from '../testing/server';
import { getVisitorId } from './visitorId';

vi.mock('./visitorId', () => ({ getVisitorId: vi.fn() }));

const NOW = 1_700_000_000;
const USER = { uid: 7, openid: 'open-7', platform: 'fingerprint', phone: '' };
const BALANCE = {
  left_times: 10,
  expire_time: 0,
  left_time: 0,
  gpt4_expire_time: 0,
  gpt4_left_time: 0,
  gpt4_left_tokens: 0,
};

let calls: { path: string; body: string; authorization: string | null }[] = [];
const callsTo = (path: string) => calls.filter((c) => c.path === path);

function answer(path: string, envelope: () => Record<string, unknown>) {
  return http.all(`*/api/tessera${path}`, () => HttpResponse.json(envelope() as never));
}

beforeEach(() => {
  calls = [];
  document.documentElement.removeAttribute('data-theme');
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW * 1000);
  vi.mocked(getVisitorId).mockResolvedValue('visitor-1');
  server.events.removeAllListeners();
  server.events.on('request:start', async ({ request }) => {
    calls.push({
      path: new URL(request.url).pathname.replace('/api/tessera', ''),
      body: await request.clone().text(),
      authorization: request.headers.get('Authorization'),
    });
  });
  server.use(
    answer('/user/login', () => ({
      code: 0,
      message: 'ok',
      data: { token: 'tok-new', expires_at: NOW + 3600, openid: 'open-7' },
    })),
    answer('/user/info', () => ({ code: 0, message: 'ok', data: USER })),
    answer('/recharge/info', () => ({ code: 0, message: 'ok', data: BALANCE })),
  );
});

/** Lets every pending answer and effect settle. */
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 50)));

describe('boot', () => {
  it('fresh storage: signs in anonymously once, stores the token with the answer expiry, loads user and balance, applies "blue"', async () => {
    const { state } = renderWithSession();
    await waitFor(() => expect(state().rechargeInfo).toEqual(BALANCE));
    await settle();
    expect(callsTo('/user/login')).toHaveLength(1);
    expect(JSON.parse(callsTo('/user/login')[0].body)).toEqual({ platform: 'fingerprint', fingerprint: 'visitor-1' });
    expect(localStorage.getItem('ts:us:tk')).toBe(`${NOW + 3600}:tok-new`);
    expect(state().token).toBe('tok-new');
    expect(state().user).toEqual(USER);
    expect(localStorage.getItem('ts:u:i')).toBe(`${NOW + 2592000}:${JSON.stringify(USER)}`);
    expect(callsTo('/user/info')[0].authorization).toBe('Bearer tok-new');
    expect(localStorage.getItem('ts:theme')).toBe('-1:blue');
    expect(document.documentElement.getAttribute('data-theme')).toBe('blue');
    expect(state().showLoading).toBe(false);
  });

  it('a stored, unexpired token skips the sign-in', async () => {
    localStorage.setItem('ts:us:tk', `${NOW}:tok-old`);
    const { state } = renderWithSession();
    await waitFor(() => expect(state().user).toEqual(USER));
    await settle();
    expect(callsTo('/user/login')).toHaveLength(0);
    expect(state().token).toBe('tok-old');
    expect(callsTo('/user/info')[0].authorization).toBe('Bearer tok-old');
    expect(callsTo('/recharge/info')).toHaveLength(1);
  });

  it('an expired token is deleted and leads to an anonymous sign-in', async () => {
    localStorage.setItem('ts:us:tk', `${NOW - 1}:tok-old`);
    const { state } = renderWithSession();
    await waitFor(() => expect(state().token).toBe('tok-new'));
    await settle();
    expect(callsTo('/user/login')).toHaveLength(1);
    expect(localStorage.getItem('ts:us:tk')).toBe(`${NOW + 3600}:tok-new`);
  });

  it.each([
    ['a refusal without data', { code: 500, message: '服务内部错误，请稍后再试' }],
    ['an answer without token', { code: 0, message: 'ok', data: { expires_at: NOW + 5 } }],
  ])('a failed sign-in (%s) is silent and not retried', async (_name, envelope) => {
    server.use(answer('/user/login', () => envelope));
    const { state } = renderWithSession();
    await waitFor(() => expect(callsTo('/user/login')).toHaveLength(1));
    await settle();
    await settle();
    expect(callsTo('/user/login')).toHaveLength(1);
    expect(callsTo('/user/info')).toHaveLength(0);
    expect(state().token).toBe('');
    expect(localStorage.getItem('ts:us:tk')).toBeNull();
  });

  it('without a visitor id no sign-in is attempted', async () => {
    vi.mocked(getVisitorId).mockResolvedValue(undefined);
    renderWithSession();
    await settle();
    expect(calls).toHaveLength(0);
  });

  it('a token held but never stored (no expires_at) is not sent: headers read storage', async () => {
    server.use(answer('/user/login', () => ({ code: 0, message: 'ok', data: { token: 'tok-unstored' } })));
    const { state } = renderWithSession();
    await waitFor(() => expect(callsTo('/user/info')).toHaveLength(1));
    expect(state().token).toBe('tok-unstored');
    expect(callsTo('/user/info')[0].authorization).toBe('');
  });

  it('a user answer without openid and a refused balance leave both fields as they were', async () => {
    localStorage.setItem('ts:us:tk', `-1:tok-old`);
    server.use(
      answer('/user/info', () => ({ code: 0, message: 'ok', data: { platform: 'phone', phone: '1' } })),
      answer('/recharge/info', () => ({ code: 401, message: '请先登录' })),
    );
    const { state } = renderWithSession();
    await waitFor(() => expect(callsTo('/recharge/info')).toHaveLength(1));
    await settle();
    expect(state().user).toEqual({});
    expect(state().rechargeInfo).toEqual({});
    expect(localStorage.getItem('ts:u:i')).toBeNull();
  });

  it('logging out (token cleared and emptied) signs in anonymously anew', async () => {
    const { state } = renderWithSession();
    await waitFor(() => expect(state().token).toBe('tok-new'));
    localStorage.removeItem('ts:us:tk');
    await act(() => {
      state().setToken('');
    });
    await waitFor(() => expect(callsTo('/user/login')).toHaveLength(2));
  });

  it('a token set while the anonymous sign-in is under way is not overwritten by its late answer', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    server.use(
      http.all('*/api/tessera/user/login', async () => {
        await gate;
        return HttpResponse.json({ code: 0, message: 'ok', data: { token: 'tok-anon', expires_at: NOW + 3600 } });
      }),
    );
    const { state } = renderWithSession();
    await waitFor(() => expect(callsTo('/user/login')).toHaveLength(1));
    localStorage.setItem('ts:us:tk', `${NOW + 60}:tok-phone`);
    await act(() => {
      state().setToken('tok-phone');
    });
    release();
    await settle();
    expect(state().token).toBe('tok-phone');
    expect(localStorage.getItem('ts:us:tk')).toBe(`${NOW + 60}:tok-phone`);
  });

  it('applies a stored theme unchanged and follows later changes', async () => {
    localStorage.setItem('ts:theme', '-1:green');
    const { state } = renderWithSession();
    await waitFor(() => expect(document.documentElement.getAttribute('data-theme')).toBe('green'));
    await act(() => {
      state().setTheme('dark');
    });
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(localStorage.getItem('ts:theme')).toBe('-1:dark');
  });

  it('starts with the documented initial values', async () => {
    localStorage.setItem('ts:us:tk', `-1:t`);
    const { state } = renderWithSession();
    expect(state()).toMatchObject({
      tabValue: 'chat',
      showSetting: false,
      showAccount: false,
      showBind: false,
      showRecharge: false,
      isReplying: false,
      model: 'gpt-3.5-turbo',
      isInWechat: false,
      showAside: true,
    });
    await settle();
  });
});

describe('an unreachable service', () => {
  // The service is down until `up()`; every request meanwhile fails at the network.
  function serviceDown() {
    let down = true;
    server.use(http.all('*/api/tessera/*', () => (down ? HttpResponse.error() : undefined)));
    return { up: () => (down = false) };
  }
  const advance = (ms: number) =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });

  beforeEach(() => vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] }));

  it('pauses 1 s, doubling, at most 30 s between retries', () => {
    expect([0, 1, 2, 3, 4, 5, 6, 20].map(retryDelayMs)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
  });

  it('at boot: the sign-in is retried with growing pauses and the session comes by itself once the service answers', async () => {
    const service = serviceDown();
    const { state } = renderWithSession();
    await advance(0);
    expect(callsTo('/user/login')).toHaveLength(1);
    expect(state().serviceUnreachable).toBe(true);
    expect(state().token).toBe('');
    await advance(999);
    expect(callsTo('/user/login')).toHaveLength(1);
    await advance(1);
    expect(callsTo('/user/login')).toHaveLength(2);
    await advance(1999);
    expect(callsTo('/user/login')).toHaveLength(2);
    await advance(1);
    expect(callsTo('/user/login')).toHaveLength(3);

    service.up();
    await advance(4000);
    expect(callsTo('/user/login')).toHaveLength(4);
    expect(state().serviceUnreachable).toBe(false);
    expect(state().token).toBe('tok-new');
    await advance(0);
    expect(state().user).toEqual(USER);
    expect(state().rechargeInfo).toEqual(BALANCE);
    await advance(120_000);
    expect(callsTo('/user/login')).toHaveLength(4);
  });

  it('with a stored session: the user and balance loads are retried quietly until they come', async () => {
    localStorage.setItem('ts:us:tk', `${NOW + 60}:tok-old`);
    const service = serviceDown();
    const { state } = renderWithSession();
    await advance(0);
    expect(state().serviceUnreachable).toBe(true);
    expect(state().showLoading).toBe(false);
    service.up();
    await advance(1000);
    expect(callsTo('/user/login')).toHaveLength(0);
    expect(callsTo('/user/info')).toHaveLength(2);
    expect(state().user).toEqual(USER);
    expect(state().rechargeInfo).toEqual(BALANCE);
    expect(state().serviceUnreachable).toBe(false);
  });

  it('"重试" tries at once and starts the pauses again from 1 s', async () => {
    serviceDown();
    const { state } = renderWithSession();
    await advance(0);
    await advance(1000);
    await advance(2000);
    expect(callsTo('/user/login')).toHaveLength(3);
    await act(() => state().retryService());
    await advance(0);
    expect(callsTo('/user/login')).toHaveLength(4);
    await advance(1000);
    expect(callsTo('/user/login')).toHaveLength(5);
  });

  it('ensureSession signs in at once when no session is held, and only once for callers at the same time', async () => {
    const service = serviceDown();
    const { state } = renderWithSession();
    await advance(0);
    service.up();
    let held: boolean[] = [];
    await act(async () => {
      held = await Promise.all([state().ensureSession(), state().ensureSession()]);
    });
    expect(held).toEqual([true, true]);
    expect(callsTo('/user/login')).toHaveLength(2);
    expect(state().token).toBe('tok-new');
    await act(async () => {
      held = [await state().ensureSession()];
    });
    expect(held).toEqual([true]);
    expect(callsTo('/user/login')).toHaveLength(2);
  });
});

describe('environment check', () => {
  it('hides the side panel on a narrow viewport', async () => {
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(767);
    localStorage.setItem('ts:us:tk', `-1:t`);
    const { state } = renderWithSession();
    expect(state()).toMatchObject({ showAside: false });
    await act(() => {
      state().toggleAside();
    });
    expect(state().showAside).toBe(true);
    await settle();
  });
});

describe('loading flag', () => {
  it('is on while the user record loads and off after', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    localStorage.setItem('ts:us:tk', `-1:t`);
    server.use(
      http.all('*/api/tessera/user/info', async () => {
        await gate;
        return HttpResponse.json({ code: 0, message: 'ok', data: USER });
      }),
      http.all('*/api/tessera/recharge/info', async () => {
        await gate;
        return HttpResponse.json({ code: 0, message: 'ok', data: BALANCE });
      }),
    );
    const { state } = renderWithSession();
    await waitFor(() => expect(state().showLoading).toBe(true));
    release();
    await waitFor(() => expect(state().showLoading).toBe(false));
  });
});

describe('navigateTo', () => {
  it('moves as a new history entry, and does nothing while a reply is arriving', async () => {
    localStorage.setItem('ts:us:tk', `-1:t`);
    const { state, location } = renderWithSession(null, { path: '/chat' });
    await act(() => {
      state().navigateTo('/creation/app/run?roid=3');
    });
    expect(location.history).toEqual(['/chat', '/creation/app/run?roid=3']);
    await act(() => {
      state().setIsReplying(true);
    });
    await act(() => {
      state().navigateTo('/member');
    });
    expect(location.history).toEqual(['/chat', '/creation/app/run?roid=3']);
    await settle();
  });
});

describe('noQuota', () => {
  const zero = { left_time: 0, left_times: 0, gpt4_left_time: 0, gpt4_left_tokens: 0 };
  it.each([
    ['the empty record (balance not loaded)', {}, false],
    ['all four fields 0', zero, true],
    ['all four below 0', { left_time: -1, left_times: -2, gpt4_left_time: -3, gpt4_left_tokens: -4 }, true],
    ['gpt4_left_tokens 1', { ...zero, gpt4_left_tokens: 1 }, false],
    ['left_times 1', { ...zero, left_times: 1 }, false],
    ['one field absent', { left_time: 0, left_times: 0, gpt4_left_time: 0 }, false],
    ['one field null', { ...zero, left_time: null as unknown as number }, false],
  ])('%s → %s', (_name, record, expected) => {
    expect(noQuota(record)).toBe(expected);
  });
});
