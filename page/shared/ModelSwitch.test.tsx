import { act, fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { PageState, BalanceRecord } from '../foundation/pageState';
import { FakePageState } from '../testing/session';
import { CLOSE_DELAY_MS, ModelSwitch, OPEN_DELAY_MS } from './ModelSwitch';

const notices = vi.hoisted(() => [] as string[]);
vi.mock('../foundation/notices', () => ({ showNotice: (text: string) => notices.push(text), NoticeArea: () => null }));

const zeroBalance = {
  left_times: 3,
  expire_time: 0,
  left_time: 0,
  gpt4_expire_time: 0,
  gpt4_left_time: 0,
  gpt4_left_tokens: 0,
};

function mount({ rechargeInfo = {} as BalanceRecord, isReplying = false } = {}) {
  const state = {
    model: 'gpt-3.5-turbo',
    rechargeInfo,
    isReplying,
    setModel: vi.fn((next: string) => (state.model = next)),
    setShowRecharge: vi.fn(),
    setRechargeModel: vi.fn(),
  } as unknown as PageState & {
    setModel: ReturnType<typeof vi.fn>;
    setShowRecharge: ReturnType<typeof vi.fn>;
    setRechargeModel: ReturnType<typeof vi.fn>;
  };
  render(
    <FakePageState state={state}>
      <ModelSwitch />
    </FakePageState>,
  );
  return state;
}

const trigger = () => screen.getByTestId('model-switch');
const menu = () => screen.queryByRole('menu');
const advance = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });

beforeEach(() => {
  notices.length = 0;
  vi.useFakeTimers();
});

describe('ModelSwitch', () => {
  it('opens after the pointer rests 0.15 s and closes 0.1 s after it leaves', async () => {
    mount();
    expect(trigger().textContent).toBe('gpt-3.5-turbo');
    fireEvent.mouseEnter(trigger().parentElement!);
    await advance(OPEN_DELAY_MS - 1);
    expect(menu()).toBeNull();
    await advance(1);
    expect(menu()).not.toBeNull();
    fireEvent.mouseLeave(trigger().parentElement!);
    await advance(CLOSE_DELAY_MS - 1);
    expect(menu()).not.toBeNull();
    await advance(1);
    expect(menu()).toBeNull();
  });

  it('a pointer passing over for less than 0.15 s opens nothing', async () => {
    mount();
    fireEvent.mouseEnter(trigger().parentElement!);
    await advance(100);
    fireEvent.mouseLeave(trigger().parentElement!);
    await advance(500);
    expect(menu()).toBeNull();
  });

  async function choose(name: string) {
    fireEvent.mouseEnter(trigger().parentElement!);
    await advance(OPEN_DELAY_MS);
    fireEvent.click(screen.getByRole('menuitem', { name }));
  }

  it('disables the selected model', async () => {
    mount();
    fireEvent.mouseEnter(trigger().parentElement!);
    await advance(OPEN_DELAY_MS);
    expect((screen.getByRole('menuitem', { name: 'gpt-3.5-turbo' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('menuitem', { name: 'gpt-4' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ['no balance loaded yet', {}, true],
    ['gpt-4 tokens left', { ...zeroBalance, gpt4_left_tokens: 1 }, true],
    ['gpt-4 time left', { ...zeroBalance, gpt4_left_time: 60 }, true],
    ['both gpt-4 fields at 0', zeroBalance, false],
  ])('gpt-4 with %s: switched %s', async (_name, rechargeInfo, switched) => {
    const state = mount({ rechargeInfo });
    await choose('gpt-4');
    if (switched) {
      expect(state.setModel).toHaveBeenCalledWith('gpt-4');
      expect(notices).toEqual(['切换模型为：gpt-4']);
      expect(state.setShowRecharge).not.toHaveBeenCalled();
    } else {
      expect(state.setModel).not.toHaveBeenCalled();
      expect(notices).toEqual(['请先充值 gpt-4']);
      expect(state.setShowRecharge).toHaveBeenCalledWith(true);
      expect(state.setRechargeModel).toHaveBeenCalledWith('gpt-4'); // the dialog opens on the refused model
    }
  });

  it('does nothing while a reply is arriving', async () => {
    const state = mount({ isReplying: true });
    await choose('gpt-4');
    expect(state.setModel).not.toHaveBeenCalled();
    expect(notices).toEqual([]);
  });
});
