import { act, configure, fireEvent, screen, waitFor } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { loadToken } from '../foundation/expiringStore';
import { showNotice } from '../foundation/notices';
import { renderWithSession } from '../testing/session';
import { getVisitorId } from '../foundation/visitorId';
import { LoginDialog } from './LoginDialog';
import { ANONYMOUS_TOKEN, ANONYMOUS_USER, PHONE_TOKEN, PHONE_USER, fakeService } from '../testing/fakeService';

vi.mock('../foundation/visitorId', () => ({ getVisitorId: vi.fn() }));
vi.mock('../foundation/notices', async (original) => ({
  ...(await original<typeof import('../foundation/notices')>()),
  showNotice: vi.fn(),
}));

const { data, callsTo } = fakeService();
// Several service round trips per test: give them room on a busy machine.
vi.setConfig({ testTimeout: 20_000 });
configure({ asyncUtilTimeout: 5000 });

beforeEach(() => {
  data.calls = [];
  data.answers = {};
  vi.mocked(getVisitorId).mockResolvedValue('visitor-1');
  vi.mocked(showNotice).mockClear();
});

const phoneField = () => screen.getByPlaceholderText('输入手机号') as HTMLInputElement;
const codeField = () => screen.getByPlaceholderText('输入验证码') as HTMLInputElement;
const type = (field: HTMLInputElement, text: string) => fireEvent.input(field, { target: { value: text } });
const notices = () => vi.mocked(showNotice).mock.calls.map(([text]) => text);

/** The dialog in a session that has signed in anonymously and loaded its user. */
async function openAnonymous() {
  const view = renderWithSession(<LoginDialog />);
  await waitFor(() => expect(view.state().user.openid).toBe(ANONYMOUS_USER.openid));
  await act(() => view.state().setShowBind(true));
  return view;
}

describe('LoginDialog', () => {
  it('shows the form to an anonymous user, reloading the user on every opening', async () => {
    const { state } = await openAnonymous();
    expect(screen.getByRole('dialog', { name: '会员登录' })).toBeTruthy();
    expect(screen.getByRole('tab', { name: '手机号登录' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getByText('使用同一手机号登录，可在多个设备同步使用')).toBeTruthy();
    await waitFor(() => expect(callsTo('/user/info')).toHaveLength(2));
    expect(document.activeElement).toBe(phoneField());
    await act(() => state().setShowBind(false));
    await act(() => state().setShowBind(true));
    await waitFor(() => expect(callsTo('/user/info')).toHaveLength(3));
  });

  it('keeps its entries while closed and opened, and focuses the first empty field', async () => {
    const { state } = await openAnonymous();
    type(phoneField(), '13800138000');
    await act(() => state().setShowBind(false));
    await act(() => state().setShowBind(true));
    expect(phoneField().value).toBe('13800138000');
    expect(document.activeElement).toBe(codeField());
  });

  it('"✕" closes it and turns showBind off', async () => {
    const { state } = await openAnonymous();
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(state().showBind).toBe(false);
  });

  it('a signed-in user sees only the bound number', async () => {
    localStorage.setItem('ts:us:tk', `4102444800:${PHONE_TOKEN}`);
    const { state } = renderWithSession(<LoginDialog />);
    await waitFor(() => expect(state().user.phone).toBe(PHONE_USER.phone));
    await act(() => state().setShowBind(true));
    expect(screen.getByText(`已登录手机号：${PHONE_USER.phone}`)).toBeTruthy();
    expect(screen.queryByPlaceholderText('输入手机号')).toBeNull();
  });
});

describe('sending a code', () => {
  it('with an empty phone sends nothing, says so and focuses the phone field', async () => {
    await openAnonymous();
    codeField().focus();
    fireEvent.click(screen.getByText('发送验证码'));
    expect(notices()).toEqual(['请输入手机号']);
    expect(document.activeElement).toBe(phoneField());
    expect(callsTo('/sms/send-captcha')).toHaveLength(0);
  });

  it.each([
    ['a refusal', { code: 400, message: '手机号格式不正确' }],
    ['a failed request', { code: -1, message: 'request error' }],
  ])('%s reads "手机号有误" and brings the link back', async (_case, envelope) => {
    await openAnonymous();
    data.answers['/sms/send-captcha'] = envelope;
    type(phoneField(), '12');
    fireEvent.click(screen.getByText('发送验证码'));
    await waitFor(() => expect(notices()).toEqual(['手机号有误']));
    expect(screen.getByText('发送验证码')).toBeTruthy();
    expect(callsTo('/sms/send-captcha')[0].body).toEqual({ phone: '12' });
  });

  it('counts down 59 to 0 from the successful send whatever is typed, and offers the link again in the 61st second', async () => {
    const { state } = await openAnonymous();
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    type(phoneField(), '13800138000');
    fireEvent.click(screen.getByText('发送验证码'));
    // While the request is under way the link reads "发送中..." and ignores clicks.
    const sendingLink = screen.getByText('发送中...');
    expect((sendingLink as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(sendingLink);
    // vi.waitFor polls with real timers; Testing Library's would use the faked interval.
    await vi.waitFor(() => expect(notices()).toEqual(['发送成功']));
    await vi.waitFor(() => expect(vi.getTimerCount()).toBe(1)); // the countdown starts in an effect
    expect(callsTo('/sms/send-captcha')).toHaveLength(1);
    // The first second after the send still reads "发送中...".
    expect(screen.getByText('发送中...')).toBeTruthy();
    const slot = () => screen.getByText(/秒后重发$|发送验证码|发送中/).textContent;
    act(() => {
      vi.advanceTimersByTime(1000);
    });
    expect(slot()).toBe('59秒后重发');
    type(codeField(), '12');
    act(() => {
      vi.advanceTimersByTime(10_000);
    });
    type(codeField(), '1234');
    await act(() => state().setShowBind(false));
    act(() => {
      vi.advanceTimersByTime(20_000);
    });
    await act(() => state().setShowBind(true));
    expect(slot()).toBe('29秒后重发');
    act(() => {
      vi.advanceTimersByTime(29_000);
    });
    expect(slot()).toBe('0秒后重发');
    act(() => {
      vi.advanceTimersByTime(1000);
    });
    expect(slot()).toBe('发送验证码');
    fireEvent.click(screen.getByText('发送验证码'));
    await vi.waitFor(() => expect(callsTo('/sms/send-captcha')).toHaveLength(2));
  });
});

describe('signing in', () => {
  it('with no code says "请输入验证码" and focuses the code field; with no phone "请输入手机号"', async () => {
    await openAnonymous();
    fireEvent.click(screen.getByText('确认登录'));
    expect(document.activeElement).toBe(phoneField());
    type(phoneField(), '13800138000');
    fireEvent.click(screen.getByText('确认登录'));
    expect(notices()).toEqual(['请输入手机号', '请输入验证码']);
    expect(document.activeElement).toBe(codeField());
    expect(callsTo('/user/login').filter((c) => c.body?.platform === 'phone')).toHaveLength(0);
  });

  it.each(['输入手机号', '输入验证码'])(
    'Enter in the field "%s" signs in; the account is bound and the dialog closes',
    async (field) => {
      const { state } = await openAnonymous();
      type(phoneField(), '13800138000');
      type(codeField(), '123456');
      fireEvent.keyDown(screen.getByPlaceholderText(field), { key: 'Enter' });
      await waitFor(() => expect(notices()).toEqual(['登录成功']));
      const [request] = callsTo('/user/login').filter((c) => c.body?.platform === 'phone');
      expect(request.body).toEqual({
        platform: 'phone',
        phone: '13800138000',
        captcha: '123456',
        bind_openid: ANONYMOUS_USER.openid,
      });
      expect(loadToken()).toBe(PHONE_TOKEN);
      expect(state().showBind).toBe(false);
      // The token watcher reloads the user: the phone account now.
      await waitFor(() => expect(state().user.phone).toBe(PHONE_USER.phone));
      await act(() => state().setShowBind(true));
      expect(screen.getByText(`已登录手机号：${PHONE_USER.phone}`)).toBeTruthy();
    },
  );

  it('other keys do not sign in', async () => {
    await openAnonymous();
    type(phoneField(), '13800138000');
    fireEvent.keyDown(phoneField(), { key: 'a' });
    fireEvent.keyDown(phoneField(), { key: 'Enter', isComposing: true });
    expect(notices()).toEqual([]);
  });

  it('sends no bind_openid while the user is still the empty record', async () => {
    vi.mocked(getVisitorId).mockResolvedValue(undefined);
    const { state } = renderWithSession(<LoginDialog />);
    await act(() => state().setShowBind(true));
    type(phoneField(), '13800138000');
    type(codeField(), '123456');
    fireEvent.click(screen.getByText('确认登录'));
    await waitFor(() => expect(notices()).toEqual(['登录成功']));
    const [request] = callsTo('/user/login');
    expect(request.body).toEqual({ platform: 'phone', phone: '13800138000', captcha: '123456' });
  });

  it.each([
    ['a wrong code', null],
    ['an answer without a token', { code: 0, message: 'ok', data: { expires_at: 4102444800 } }],
    ['a failed request', { code: -1, message: 'request error' }],
  ])('%s reads "验证码有误" and keeps the anonymous session and the entries', async (_case, envelope) => {
    const { state } = await openAnonymous();
    if (envelope) data.answers['/user/login'] = envelope;
    type(phoneField(), '13800138000');
    type(codeField(), '000000');
    fireEvent.click(screen.getByText('确认登录'));
    await waitFor(() => expect(notices()).toEqual(['验证码有误']));
    expect(loadToken()).toBe(ANONYMOUS_TOKEN);
    expect(state().token).toBe(ANONYMOUS_TOKEN);
    expect(state().showBind).toBe(true);
    expect(codeField().value).toBe('000000');
  });
});
