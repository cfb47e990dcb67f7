import { act, configure, fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { http, HttpResponse } from 'msw';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { loadToken, loadUserInfo } from '../foundation/expiringStore';
import { showNotice } from '../foundation/notices';
import { renderWithSession } from '../testing/session';
import { getVisitorId } from '../foundation/visitorId';
import { AccountDialog } from './AccountDialog';
import { MemberScreen } from './MemberScreen';
import { ANONYMOUS_TOKEN, ANONYMOUS_USER, PHONE_TOKEN, PHONE_USER, fakeService } from '../testing/fakeService';

vi.mock('../foundation/visitorId', () => ({ getVisitorId: vi.fn() }));
vi.mock('../foundation/notices', async (original) => ({
  ...(await original<typeof import('../foundation/notices')>()),
  showNotice: vi.fn(),
}));

const NOW = 1_800_000_000;
const { server, data, callsTo } = fakeService();
// Several service round trips per test: give them room on a busy machine.
vi.setConfig({ testTimeout: 20_000 });
configure({ asyncUtilTimeout: 5000 });

beforeEach(() => {
  data.calls = [];
  data.answers = {};
  data.orders = [];
  data.tokenRecords = [];
  data.balance = { left_times: 5 };
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW * 1000);
  vi.mocked(getVisitorId).mockResolvedValue('visitor-1');
  vi.mocked(showNotice).mockClear();
});

const notices = () => vi.mocked(showNotice).mock.calls.map(([text]) => text);
const signInAsPhoneUser = () => localStorage.setItem('ts:us:tk', `4102444800:${PHONE_TOKEN}`);

async function openDialog(user: { phone: string }) {
  const view = renderWithSession(<AccountDialog />);
  await waitFor(() => expect(view.state().user.phone).toBe(user.phone));
  await act(() => view.state().setShowAccount(true));
  return view;
}

const rows = () =>
  screen
    .getAllByRole('row')
    .slice(1)
    .map((row) =>
      within(row)
        .getAllByRole('cell')
        .map((cell) => cell.textContent),
    );

describe('AccountDialog', () => {
  it('loads the active tab on opening and on every tab change, and keeps the tab between openings', async () => {
    signInAsPhoneUser();
    const { state } = await openDialog(PHONE_USER);
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['账户信息', '充值记录', '消费记录']);
    await waitFor(() => expect(callsTo('/recharge/info')).toHaveLength(2)); // boot, then the opening
    fireEvent.click(screen.getByRole('tab', { name: '充值记录' }));
    fireEvent.click(screen.getByRole('tab', { name: '消费记录' }));
    fireEvent.click(screen.getByRole('tab', { name: '充值记录' }));
    await waitFor(() => expect(callsTo('/recharge/orders')).toHaveLength(2));
    expect(callsTo('/recharge/token-records')).toHaveLength(1);
    await act(() => state().setShowAccount(false));
    await act(() => state().setShowAccount(true));
    expect(screen.getByRole('tab', { name: '充值记录' }).getAttribute('aria-selected')).toBe('true');
    await waitFor(() => expect(callsTo('/recharge/orders')).toHaveLength(3));
    expect(callsTo('/recharge/info')).toHaveLength(2);
  });

  it('loads its tab again when the recharge dialog above it closes ("查看余额"), not when it opens', async () => {
    signInAsPhoneUser();
    const { state } = await openDialog(PHONE_USER);
    await waitFor(() => expect(callsTo('/recharge/info')).toHaveLength(2));
    await act(() => state().setShowRecharge(true));
    expect(callsTo('/recharge/info')).toHaveLength(2);
    await act(() => {
      state().setShowRecharge(false);
      state().setShowAccount(true);
    });
    await waitFor(() => expect(callsTo('/recharge/info')).toHaveLength(3));
    fireEvent.click(screen.getByRole('tab', { name: '充值记录' }));
    await waitFor(() => expect(callsTo('/recharge/orders')).toHaveLength(1));
    await act(() => state().setShowRecharge(true));
    await act(() => state().setShowRecharge(false));
    await waitFor(() => expect(callsTo('/recharge/orders')).toHaveLength(2));
  });

  it('draws the recharge orders', async () => {
    data.orders = [
      { paied_at: NOW - 3 * 60, model: 'gpt-3.5-turbo', fee: 1990, tokens: 0, days: 30, type: 1, orderid: 'A1' },
      { paied_at: NOW - 2 * 86400, model: 'gpt-4', fee: 990, tokens: 100000, days: 0, type: 2, orderid: 'A2' },
      { paied_at: NOW - 400 * 86400, model: 'gpt-4', fee: 1, tokens: 5, type: 3, orderid: 'A3' },
      { paied_at: NOW + 30, model: 'gpt-4', fee: 0, tokens: 0, days: 7, type: 9, orderid: 'A4' },
    ];
    await openDialog(ANONYMOUS_USER);
    fireEvent.click(screen.getByRole('tab', { name: '充值记录' }));
    expect(screen.getByText('此处显示按 Token 充值和按时长充值的全部记录。')).toBeTruthy();
    expect(screen.getAllByRole('columnheader').map((h) => h.textContent)).toEqual([
      '充值时间',
      '充值模型',
      '充值金额',
      '充值类型',
      '充值额度',
      '充值方式',
      '订单号',
    ]);
    await waitFor(() => expect(rows()).toHaveLength(4));
    expect(rows()).toEqual([
      ['3 minutes ago', 'gpt-3.5-turbo', '19.9 元', '时长', '30 天', '自己充值', 'A1'],
      ['2 days ago', 'gpt-4', '9.9 元', 'Tokens', '100000 tokens', '他人代充', 'A2'],
      ['a year ago', 'gpt-4', '0.01 元', 'Tokens', '5 tokens', '系统赠送', 'A3'],
      ['in a few seconds', 'gpt-4', '0 元', '时长', '7 天', '', 'A4'],
    ]);
  });

  it('draws the token records, with a conversation link only where there is a conversation', async () => {
    data.tokenRecords = [
      { created_at: NOW - 7200, model: 'gpt-4', msg_count: 3, msg_token: 120, reply_token: 80, conversation_id: 42 },
      { created_at: NOW - 50, model: 'gpt-4', msg_count: 0, msg_token: 10, reply_token: 5, conversation_id: 0 },
    ];
    await openDialog(ANONYMOUS_USER);
    fireEvent.click(screen.getByRole('tab', { name: '消费记录' }));
    expect(screen.getByText('此处仅显示 gpt-4 按量充值的 Tokens 消费记录。')).toBeTruthy();
    expect(screen.getAllByRole('columnheader').map((h) => h.textContent)).toEqual([
      '对话时间',
      '使用模型',
      '上下文消息',
      '提问消耗',
      '回复消耗',
      '总消耗',
      '操作',
    ]);
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(rows()).toEqual([
      ['2 hours ago', 'gpt-4', '3 条', '-120 tokens', '-80 tokens', '-200 tokens', '查看对话'],
      ['a minute ago', 'gpt-4', '0 条', '-10 tokens', '-5 tokens', '-15 tokens', ''],
    ]);
    expect(screen.getByText('查看对话').getAttribute('href')).toBe('/chat/42');
  });

  it.each([
    ['a failure', { code: 500, message: '服务器错误' }],
    ['an answer that is no list', { code: 0, message: 'ok', data: { rows: [] } }],
  ])('%s replaces the list with an empty table, without a notice', async (_case, envelope) => {
    data.orders = [{ paied_at: NOW, model: 'gpt-4', fee: 100, tokens: 1, type: 1, orderid: 'B1' }];
    const { state } = await openDialog(ANONYMOUS_USER);
    fireEvent.click(screen.getByRole('tab', { name: '充值记录' }));
    await waitFor(() => expect(rows()).toHaveLength(1));
    data.answers['/recharge/orders'] = envelope;
    await act(() => state().setShowAccount(false));
    await act(() => state().setShowAccount(true));
    await waitFor(() => expect(rows()).toHaveLength(0));
    expect(screen.getByRole('columnheader', { name: '订单号' })).toBeTruthy();
    expect(notices()).toEqual([]);
  });
});

describe('AccountInfoPanel', () => {
  it('an anonymous user sees the free trial and "去登录", which opens the login dialog', async () => {
    const { state } = await openDialog(ANONYMOUS_USER);
    await screen.findByText('5');
    expect(screen.getByText('未登录，匿名用户')).toBeTruthy();
    expect(screen.getByRole('listitem').textContent).toBe('✅ gpt-3.5-turbo 模型免费体验，剩余5次');
    expect(screen.queryByText('退出登录')).toBeNull();
    fireEvent.click(screen.getByText('去登录'));
    expect(state().showBind).toBe(true);
  });

  it('a member sees the number, the lines with failing marks in the error colour, and "去充值"', async () => {
    signInAsPhoneUser();
    data.balance = { expire_time: NOW + 90000, left_time: 90000, gpt4_expire_time: 0, gpt4_left_tokens: 0 };
    const { state } = await openDialog(PHONE_USER);
    expect(screen.getByText(`会员已登录：${PHONE_USER.phone}`)).toBeTruthy();
    await waitFor(() => expect(screen.getAllByRole('listitem')).toHaveLength(2));
    const [time, tokens] = screen.getAllByRole('listitem');
    expect(time.textContent).toMatch(/^✅ gpt-3\.5-turbo 模型限时使用，\d{4}-\d{2}-\d{2}到期，剩余1天$/);
    expect(within(tokens).getByText('【不可用】').className).toContain('text-error');
    expect(within(tokens).getByText('0').className).toContain('text-secondary');
    fireEvent.click(screen.getByText('去充值'));
    expect(state().showRecharge).toBe(true);
  });

  it('logs out in order: storage, token, user reload, notice; then the panel turns anonymous', async () => {
    signInAsPhoneUser();
    const { state } = await openDialog(PHONE_USER);
    await waitFor(() => expect(loadUserInfo()?.phone).toBe(PHONE_USER.phone));
    const seen: Record<string, unknown>[] = [];
    server.use(
      http.get(
        '*/api/tessera/user/info',
        ({ request }) => {
          seen.push({
            authorization: request.headers.get('Authorization'),
            openid: request.headers.get('X-Auth-Openid'),
            storedToken: loadToken(),
            storedUser: loadUserInfo(),
            token: state().token,
            notices: notices(),
          });
          return HttpResponse.json({ code: 401, message: '未登录' });
        },
        { once: true },
      ),
    );
    fireEvent.click(screen.getByText('退出登录'));
    expect(screen.getByText('你确定要退出登录吗？')).toBeTruthy();
    fireEvent.click(screen.getByText('确认'));
    await waitFor(() => expect(notices()).toEqual(['已退出登录']));
    expect(seen).toEqual([
      { authorization: '', openid: '', storedToken: undefined, storedUser: undefined, token: '', notices: [] },
    ]);
    // The dialog stays open; the token watcher signs in anonymously and the panel follows.
    expect(state().showAccount).toBe(true);
    await screen.findByText('未登录，匿名用户');
    expect(screen.getByText('去登录')).toBeTruthy();
    expect(state().token).toBe(ANONYMOUS_TOKEN);
  });

  it('"算了" keeps the session', async () => {
    signInAsPhoneUser();
    await openDialog(PHONE_USER);
    fireEvent.click(screen.getByText('退出登录'));
    fireEvent.click(screen.getByText('算了'));
    expect(loadToken()).toBe(PHONE_TOKEN);
    expect(notices()).toEqual([]);
  });
});

describe('MemberScreen', () => {
  it.each([
    ['an anonymous user', false, '匿名用户', '未登录'],
    ['a member', true, PHONE_USER.phone, '已登录'],
  ])('%s reads who they are; each entry opens its dialog', async (_case, member, name, status) => {
    if (member) signInAsPhoneUser();
    const { state } = renderWithSession(<MemberScreen />);
    await waitFor(() => expect(state().user.openid).toBeTruthy());
    expect(screen.getByText(name)).toBeTruthy();
    expect(screen.getByText(status)).toBeTruthy();
    fireEvent.click(screen.getByText('会员账户'));
    fireEvent.click(screen.getByText('会员充值'));
    fireEvent.click(screen.getByText('设置'));
    expect([state().showAccount, state().showRecharge, state().showSetting]).toEqual([true, true, true]);
  });
});
