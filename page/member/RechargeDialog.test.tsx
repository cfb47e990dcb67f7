import { act, fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { http, HttpResponse } from 'msw';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { showNotice } from '../foundation/notices';
import { settings } from '../foundation/serviceClient';
import { renderWithSession } from '../testing/session';
import { server } from '../testing/server';
import { leavePage } from './leavePage';
import { decodeQrSvg, errorCorrectionLevel, qrModules, svgOfImage } from './qrTestSupport';
import { NO_PLAN_NOTICE, RechargeDialog } from './RechargeDialog';
import type { RechargePlan } from './rechargePlans';

vi.mock('../foundation/visitorId', () => ({ getVisitorId: vi.fn().mockResolvedValue('visitor-1') }));
vi.mock('../foundation/notices', async (original) => ({
  ...(await original<typeof import('../foundation/notices')>()),
  showNotice: vi.fn(),
}));

const PLANS: Record<string, RechargePlan[]> = {
  'gpt-3.5-turbo': [
    { id: 1, title: '月卡', fee: 1990, intro: '30 天不限次数', tip: 'gpt-3.5-turbo 月卡（30 天）', is_selected: true },
    { id: 2, title: '季卡', fee: 4990, intro: '90 天不限次数', tip: 'gpt-3.5-turbo 季卡（90 天）', is_selected: false },
    {
      id: 3,
      title: '年卡',
      fee: 16800,
      intro: '365 天不限次数',
      tip: 'gpt-3.5-turbo 年卡（365 天）',
      is_selected: false,
    },
  ],
  'gpt-4': [
    { id: 4, title: '10万 tokens', fee: 2000, intro: '按量计费', tip: 'gpt-4 10万 tokens', is_selected: true },
    { id: 5, title: '50万 tokens', fee: 9000, intro: '按量计费', tip: 'gpt-4 50万 tokens', is_selected: false },
  ],
};

let plansAnswer: (model: string) => Record<string, unknown>;
let planCalls: string[];
let user: Record<string, unknown>;

beforeEach(() => {
  localStorage.setItem('ts:us:tk', '-1:token-1');
  planCalls = [];
  user = { openid: 'c0ffee42', platform: 'phone', phone: '13800000000', uid: 1 };
  plansAnswer = (model) => ({ code: 0, message: 'ok', data: PLANS[model] });
  server.use(
    http.get('*/api/tessera/user/info', () => HttpResponse.json({ code: 0, message: 'ok', data: user })),
    http.get('*/api/tessera/recharge/info', () => HttpResponse.json({ code: 0, message: 'ok', data: {} })),
    http.get('*/api/tessera/recharge/cases', ({ request }) => {
      const model = new URL(request.url).searchParams.get('model') ?? '';
      planCalls.push(model);
      return HttpResponse.json(plansAnswer(model) as never);
    }),
  );
});
afterEach(() => {
  vi.mocked(showNotice).mockClear();
});

const cards = () => screen.queryAllByRole('radio');
const selectedTitles = () =>
  cards()
    .filter((card) => card.getAttribute('aria-checked') === 'true')
    .map((card) => card.firstElementChild!.textContent);
const choiceLine = () => screen.getByText(/^你选择的是/).textContent;

async function openDialog() {
  const session = renderWithSession(<RechargeDialog />);
  await waitFor(() => expect(session.state().user.openid).toBe(user.openid));
  await act(() => session.state().setShowRecharge(true));
  return session;
}

async function waitForCalls(count: number) {
  await waitFor(() => expect(planCalls).toHaveLength(count));
  await waitFor(() => expect(cards().length).toBeGreaterThan(0));
}

describe('plans', () => {
  it('opens on "gpt-3.5" whatever the page model is, with the proposed plan and its tip', async () => {
    const { state } = renderWithSession(<RechargeDialog />);
    await act(() => state().setModel('gpt-4'));
    await act(() => state().setShowRecharge(true));
    await waitForCalls(1);
    expect(planCalls).toEqual(['gpt-3.5-turbo']);
    expect(screen.getByRole('tab', { name: 'gpt-3.5' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getByText('gpt-3 按时长计费，多次充值可累加时长。')).toBeTruthy();
    expect(cards().map((card) => card.textContent)).toEqual([
      '月卡￥19.930 天不限次数',
      '季卡￥49.990 天不限次数',
      '年卡￥168365 天不限次数',
    ]);
    expect(selectedTitles()).toEqual(['月卡']);
    expect(choiceLine()).toBe('你选择的是gpt-3.5-turbo 月卡（30 天），充值完成后请刷新页面。');
  });

  it('keeps the tab between openings and reloads on every opening and tab change, not on the active tab', async () => {
    const { state } = await openDialog();
    await waitForCalls(1);
    fireEvent.click(screen.getByRole('tab', { name: 'gpt-4' }));
    await waitFor(() => expect(planCalls).toEqual(['gpt-3.5-turbo', 'gpt-4']));
    await waitFor(() => expect(selectedTitles()).toEqual(['10万 tokens']));
    expect(screen.getByText('gpt-4 按量计费，多次充值可累加 tokens。')).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: 'gpt-4' }));
    await act(() => state().setShowRecharge(false));
    await act(() => state().setShowRecharge(true));
    await waitFor(() => expect(planCalls).toEqual(['gpt-3.5-turbo', 'gpt-4', 'gpt-4']));
    expect(screen.getByRole('tab', { name: 'gpt-4' }).getAttribute('aria-selected')).toBe('true');
  });

  it("opened for a model (gpt-4 refused) shows that model's tab and plans only; later openings keep the tab", async () => {
    const { state } = renderWithSession(<RechargeDialog />);
    await act(() => {
      state().setRechargeModel('gpt-4');
      state().setShowRecharge(true);
    });
    await waitForCalls(1);
    expect(planCalls).toEqual(['gpt-4']);
    expect(screen.getByRole('tab', { name: 'gpt-4' }).getAttribute('aria-selected')).toBe('true');
    expect(state().rechargeModel).toBe('');
    fireEvent.click(screen.getByRole('tab', { name: 'gpt-3.5' }));
    await waitFor(() => expect(planCalls).toEqual(['gpt-4', 'gpt-3.5-turbo']));
    await act(() => state().setShowRecharge(false));
    await act(() => state().setShowRecharge(true));
    await waitFor(() => expect(planCalls).toEqual(['gpt-4', 'gpt-3.5-turbo', 'gpt-3.5-turbo']));
  });

  it('with no proposed plan nothing is selected; a click selects; the selected card ignores clicks', async () => {
    plansAnswer = () => ({
      code: 0,
      message: 'ok',
      data: PLANS['gpt-3.5-turbo']!.map((p) => ({ ...p, is_selected: false })),
    });
    await openDialog();
    await waitForCalls(1);
    expect(selectedTitles()).toEqual([]);
    expect(choiceLine()).toBe('你选择的是，充值完成后请刷新页面。');
    fireEvent.click(screen.getByText('季卡'));
    expect(selectedTitles()).toEqual(['季卡']);
    fireEvent.click(screen.getByText('季卡'));
    expect(selectedTitles()).toEqual(['季卡']);
    expect(choiceLine()).toContain('季卡（90 天）');
  });

  it('plans of one price are selected together and the first chosen is the one paid for', async () => {
    plansAnswer = () => ({
      code: 0,
      message: 'ok',
      data: [
        { id: 11, title: 'A', fee: 500, tip: 'plan A', is_selected: false },
        { id: 12, title: 'B', fee: 500, tip: 'plan B', is_selected: false },
        { id: 13, title: 'C', fee: 900, tip: 'plan C', is_selected: true },
        { id: 14, title: 'D', fee: 100, tip: 'plan D', is_selected: true },
      ],
    });
    await openDialog();
    await waitForCalls(1);
    expect(selectedTitles()).toEqual(['D']);
    fireEvent.click(screen.getByText('A'));
    expect(selectedTitles()).toEqual(['A', 'B']);
    fireEvent.click(screen.getByText('B'));
    expect(choiceLine()).toContain('plan A');
    fireEvent.click(screen.getByText('确认充值'));
    const svg = svgOfImage(await screen.findByAltText<HTMLImageElement>('支付二维码'));
    expect(decodeQrSvg(svg)).toContain('caseid=11&fee=500');
  });

  it('a failed load says so and keeps the previous cards with none selected', async () => {
    const { state } = await openDialog();
    await waitForCalls(1);
    await act(() => state().setShowRecharge(false));
    plansAnswer = () => ({ code: 500, message: '服务内部错误，请稍后再试' });
    await act(() => state().setShowRecharge(true));
    await waitFor(() => expect(showNotice).toHaveBeenCalledWith('获取充值方案失败'));
    expect(cards()).toHaveLength(3);
    expect(selectedTitles()).toEqual([]);
  });

  it('an answer for a tab the user has already left is dropped', async () => {
    let releaseSlow!: () => void;
    const slow = new Promise<void>((resolve) => (releaseSlow = resolve));
    server.use(
      http.get('*/api/tessera/recharge/cases', async ({ request }) => {
        const model = new URL(request.url).searchParams.get('model') ?? '';
        planCalls.push(model);
        if (model === 'gpt-3.5-turbo') await slow;
        return HttpResponse.json({ code: 0, message: 'ok', data: PLANS[model] } as never);
      }),
    );
    await openDialog();
    await waitFor(() => expect(planCalls).toEqual(['gpt-3.5-turbo']));
    fireEvent.click(screen.getByRole('tab', { name: 'gpt-4' }));
    await waitFor(() => expect(selectedTitles()).toEqual(['10万 tokens']));
    const lateAnswerSent = new Promise<void>((resolve) => server.events.on('response:mocked', () => resolve()));
    releaseSlow();
    await lateAnswerSent;
    // Let the page read the late answer (body, JSON, state update) before looking.
    for (let turn = 0; turn < 5; turn++) await act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
    expect(cards().map((card) => card.firstElementChild!.textContent)).toEqual(['10万 tokens', '50万 tokens']);
  });
});

describe('"确认充值"', () => {
  it('shows the QR code of the payment address, level M, and "重新选择" brings the cards back with the choice', async () => {
    await openDialog();
    await waitForCalls(1);
    fireEvent.click(screen.getByText('季卡'));
    fireEvent.click(screen.getByText('确认充值'));
    expect(await screen.findByText('请微信扫码完成支付')).toBeTruthy();
    const box = screen.getByTestId('payment-qr');
    expect(box.className).toMatch(/\bh-40\b.*\bw-40\b|\bw-40\b.*\bh-40\b/);
    expect(box.className).toContain('p-3');
    const svg = svgOfImage(await within(box).findByAltText<HTMLImageElement>('支付二维码'));
    expect(decodeQrSvg(svg)).toBe(`${settings.paymentSiteAddress}/api/tessera/mppay?openid=c0ffee42&caseid=2&fee=4990`);
    expect(errorCorrectionLevel(qrModules(svg))).toBe('M');
    expect(cards()).toHaveLength(0);
    expect(screen.queryByText('确认充值')).toBeNull();
    expect(screen.queryByText('查看余额')).toBeNull();

    fireEvent.click(screen.getByText('重新选择'));
    expect(screen.queryByTestId('payment-qr')).toBeNull();
    expect(selectedTitles()).toEqual(['季卡']);
    expect(planCalls).toHaveLength(1);
  });

  it('a tab change clears the code and the choice and reloads', async () => {
    await openDialog();
    await waitForCalls(1);
    fireEvent.click(screen.getByText('年卡'));
    fireEvent.click(screen.getByText('确认充值'));
    await screen.findByTestId('payment-qr');
    fireEvent.click(screen.getByRole('tab', { name: 'gpt-4' }));
    expect(screen.queryByTestId('payment-qr')).toBeNull();
    await waitFor(() => expect(selectedTitles()).toEqual(['10万 tokens']));
  });

  it.each([
    ['an anonymous user', ''],
    ['a user without a phone', undefined],
  ])('%s gets "请先登录" and the login dialog, and no code', async (_case, phone) => {
    user = { openid: 'anon-1', platform: 'fingerprint', phone };
    const { state } = await openDialog();
    await waitForCalls(1);
    fireEvent.click(screen.getByText('确认充值'));
    expect(showNotice).toHaveBeenCalledWith('请先登录');
    expect(state().showBind).toBe(true);
    expect(state().showRecharge).toBe(true);
    expect(screen.queryByTestId('payment-qr')).toBeNull();
  });

  it('with no plan selected it refuses with a notice and builds no address', async () => {
    plansAnswer = () => ({ code: 0, message: 'ok', data: [] });
    const go = vi.spyOn(leavePage, 'to').mockImplementation(() => {});
    await openDialog();
    await waitFor(() => expect(planCalls).toHaveLength(1));
    fireEvent.click(screen.getByText('确认充值'));
    expect(showNotice).toHaveBeenCalledWith(NO_PLAN_NOTICE);
    expect(screen.queryByTestId('payment-qr')).toBeNull();
    expect(go).not.toHaveBeenCalled();
  });

  it('inside WeChat the whole page goes to the payment address instead of showing a code', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 MicroMessenger/8.0');
    const go = vi.spyOn(leavePage, 'to').mockImplementation(() => {});
    vi.spyOn(window, 'location', 'get').mockReturnValue({ ...window.location, origin: 'http://192.168.1.2' });
    await openDialog();
    await waitForCalls(1);
    fireEvent.click(screen.getByText('确认充值'));
    expect(go).toHaveBeenCalledWith(
      `${settings.paymentSiteAddress}/api/tessera/mppay?openid=c0ffee42&caseid=1&fee=1990`,
    );
    expect(screen.queryByTestId('payment-qr')).toBeNull();
  });
});

it('"查看余额" closes the dialog and opens the account dialog', async () => {
  const { state } = await openDialog();
  await waitForCalls(1);
  fireEvent.click(screen.getByText('查看余额'));
  await waitFor(() => expect(state().showAccount).toBe(true));
  expect(state().showRecharge).toBe(false);
});
