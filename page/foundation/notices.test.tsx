import { act, fireEvent, render, screen } from '@testing-library/preact';
import toast from 'react-hot-toast';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NoticeArea, showNotice } from './notices';

beforeEach(() => {
  vi.useFakeTimers();
  render(<NoticeArea />);
});
afterEach(() => {
  act(() => {
    toast.remove();
  });
});

// Small steps, each in its own act(), so effects (which schedule the timers) run as time passes.
async function advance(ms: number) {
  for (let left = ms; left > 0; left -= 10)
    await act(() => {
      vi.advanceTimersByTime(Math.min(10, left));
    });
}
const notices = () => screen.queryAllByRole('status').map((el) => el.textContent);
const present = (text: string) => screen.queryByText(text) !== null;

describe('showNotice', () => {
  it('stacks newest first, and each leaves after 4 s of life and is removed 1 s later, oldest first', async () => {
    act(() => {
      showNotice('one');
    });
    await advance(100);
    act(() => {
      showNotice('two');
    });
    await advance(100);
    act(() => {
      showNotice('three');
    });
    expect(notices()).toEqual(['three', 'two', 'one']);

    await advance(3790); // t = 3990: all alive
    expect(notices()).toEqual(['three', 'two', 'one']);
    await advance(1000); // t = 4990: "one" left at 4000 and is still animating out
    expect(present('one')).toBe(true);
    await advance(70); // t = 5060: "one" removed 1 s after leaving
    expect([present('one'), present('two'), present('three')]).toEqual([false, true, true]);
    await advance(100); // t = 5160
    expect([present('two'), present('three')]).toEqual([false, true]);
    await advance(100); // t = 5260
    expect(present('three')).toBe(false);
  });

  it('pointer over a notice pauses its life; the paused time is added', async () => {
    act(() => {
      showNotice('hovered');
    });
    await advance(1000);
    const area = document.querySelector('[data-rht-toaster]')!;
    fireEvent.mouseEnter(area);
    await advance(10_000);
    fireEvent.mouseLeave(area);
    await advance(2999); // 1000 + 2999 of life used
    expect(present('hovered')).toBe(true);
    await advance(1 + 1100);
    expect(present('hovered')).toBe(false);
  });

  it('keeps at most 20; a new one beyond pushes the oldest out at once', () => {
    act(() => {
      for (let i = 1; i <= 21; i++) showNotice(`n${i}`);
    });
    const shown = notices();
    expect(shown).toHaveLength(20);
    expect(shown[0]).toBe('n21');
    expect(shown).not.toContain('n1');
  });

  it('is announced politely and shows the text as given, line breaks kept', () => {
    act(() => {
      showNotice('第一行\n第二行');
    });
    const status = screen.getByRole('status');
    expect(status.getAttribute('aria-live')).toBe('polite');
    expect(status.textContent).toBe('第一行\n第二行');
  });
});

describe('the notice library', () => {
  it('is fetched after the first render; notices asked for before it arrives show when it does, in order', async () => {
    vi.useRealTimers();
    // A fresh copy of the module, as the page has it at start: nothing fetched yet.
    vi.resetModules();
    const fresh = await import('./notices');
    const view = render(<fresh.NoticeArea />);
    expect(view.container.querySelector('[data-rht-toaster]')).toBeNull();
    fresh.showNotice('first');
    fresh.showNotice('second');
    await screen.findByText('second');
    expect([...view.container.querySelectorAll('[role="status"]')].map((el) => el.textContent)).toEqual([
      'second',
      'first',
    ]);
  });
});
