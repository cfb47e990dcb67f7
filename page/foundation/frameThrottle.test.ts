import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { frameThrottle } from './frameThrottle';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
});
afterEach(() => vi.useRealTimers());

describe('frameThrottle', () => {
  it('applies the first value at once and then only the latest value of each frame', () => {
    const applied: number[] = [];
    const throttle = frameThrottle((value: number) => applied.push(value));
    throttle.push(1);
    throttle.push(2);
    throttle.push(3);
    expect(applied).toEqual([1]);
    vi.advanceTimersToNextFrame();
    expect(applied).toEqual([1, 3]);
    throttle.push(4);
    expect(applied).toEqual([1, 3]); // 3 was applied in this frame
    vi.advanceTimersToNextFrame();
    expect(applied).toEqual([1, 3, 4]);
    vi.advanceTimersToNextFrame();
    throttle.push(5); // a frame without a value passed: the next one goes at once
    expect(applied).toEqual([1, 3, 4, 5]);
  });

  it.each([
    ['flush applies the waiting value at once', 'flush', [1, 2]],
    ['cancel drops it', 'cancel', [1]],
  ] as const)('%s', (_name, action, expected) => {
    const applied: number[] = [];
    const throttle = frameThrottle((value: number) => applied.push(value));
    throttle.push(1);
    throttle.push(2);
    throttle[action]();
    vi.advanceTimersToNextFrame();
    vi.advanceTimersByTime(200);
    expect(applied).toEqual(expected);
  });

  it('still applies the latest value when no frame comes (a hidden window)', () => {
    const applied: number[] = [];
    const throttle = frameThrottle((value: number) => applied.push(value));
    vi.spyOn(globalThis, 'requestAnimationFrame').mockImplementation(() => 0);
    throttle.push(1);
    throttle.push(2);
    vi.advanceTimersByTime(100);
    expect(applied).toEqual([1, 2]);
  });
});
