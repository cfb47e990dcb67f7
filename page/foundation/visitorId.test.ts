import { beforeEach, describe, expect, it, vi } from 'vitest';
import { getVisitorId, VISITOR_ID_KEY } from './visitorId';

beforeEach(() => localStorage.clear());

describe('getVisitorId', () => {
  it('makes 128 random bits once, stores them without expiry and gives them back on every later call', async () => {
    const first = await getVisitorId();
    expect(first).toMatch(/^[0-9a-f]{32}$/);
    expect(localStorage.getItem(VISITOR_ID_KEY)).toBe(`-1:${first}`);
    expect(await getVisitorId()).toBe(first);
  });

  it('two profiles (two storages) get two ids; a cleared storage gets a new one', async () => {
    const first = await getVisitorId();
    localStorage.clear();
    const second = await getVisitorId();
    expect(second).not.toBe(first);
    expect(second).toMatch(/^[0-9a-f]{32}$/);
  });

  it.each([
    ['not hex', '-1:not-a-visitor-id-at-all-000000'],
    ['too short', '-1:abc'],
    ['expired', '1:0123456789abcdef0123456789abcdef'],
    ['without expiry prefix', '0123456789abcdef0123456789abcdef'],
  ])('a stored value that is %s is replaced', async (_name, stored) => {
    localStorage.setItem(VISITOR_ID_KEY, stored);
    const id = await getVisitorId();
    expect(id).toMatch(/^[0-9a-f]{32}$/);
    expect(localStorage.getItem(VISITOR_ID_KEY)).toBe(`-1:${id}`);
  });

  it('without usable storage the id still comes, for this load only', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(await getVisitorId()).toMatch(/^[0-9a-f]{32}$/);
  });
});
