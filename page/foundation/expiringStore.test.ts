import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  clearToken,
  clearUserInfo,
  loadTheme,
  loadToken,
  loadUserInfo,
  nowSeconds,
  read,
  remove,
  saveTheme,
  saveToken,
  saveUserInfo,
  write,
} from './expiringStore';

const NOW = 1_700_000_000; // whole seconds of the fixed clock

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW * 1000 + 999); // milliseconds are dropped, not rounded
});

describe('nowSeconds', () => {
  it('truncates to the whole second', () => {
    expect(nowSeconds()).toBe(NOW);
  });
});

describe('read', () => {
  it.each([
    ['never expires', '-1:dark', NOW + 10 ** 6, 'dark', true],
    ['expiry equal to the current second is still valid', `${NOW}:tok`, NOW, 'tok', true],
    ['expired one second later', `${NOW}:tok`, NOW + 1, undefined, false],
    ['future expiry', `${NOW + 5}:v`, NOW, 'v', true],
    ['value keeps its colons', `${NOW + 5}:{"a":"b:c","phone":"1:2"}`, NOW, '{"a":"b:c","phone":"1:2"}', true],
    ['no colon: none, left in place', 'garbage', NOW, undefined, true],
    ['non-numeric expiry never expires', 'abc:value', NOW, 'value', true],
    ['empty expiry counts as 0, so expired', ':value', NOW, undefined, false],
    ['empty value after a valid expiry', `${NOW}:`, NOW, '', true],
    ['-1 with an empty value', '-1:', NOW, '', true],
  ])('%s', (_name, stored, clock, expected, kept) => {
    localStorage.setItem('k', stored);
    vi.setSystemTime(clock * 1000);
    expect(read('k')).toBe(expected);
    expect(localStorage.getItem('k') !== null).toBe(kept);
  });

  it('absent and empty entries read as none', () => {
    expect(read('missing')).toBeUndefined();
    localStorage.setItem('k', '');
    expect(read('k')).toBeUndefined();
  });
});

describe('write and remove', () => {
  it('stores expiry, colon, value, replacing the old entry, even with a past expiry', () => {
    write('k', 'one', 5);
    write('k', 'two', NOW - 100);
    expect(localStorage.getItem('k')).toBe(`${NOW - 100}:two`);
    expect(read('k')).toBeUndefined();
    expect(localStorage.getItem('k')).toBeNull();
    write('k', 'x', -1);
    remove('k');
    expect(localStorage.getItem('k')).toBeNull();
  });

  it('a refused write loses nothing but the write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => saveTheme('dark')).not.toThrow();
    expect(loadTheme()).toBeUndefined();
  });
});

describe('token', () => {
  it('is stored with the answer expiry as sent and read back', () => {
    saveToken({ token: 'abc', expires_at: NOW + 60 });
    expect(localStorage.getItem('ts:us:tk')).toBe(`${NOW + 60}:abc`);
    expect(loadToken()).toBe('abc');
    clearToken();
    expect(loadToken()).toBeUndefined();
  });

  it.each([
    ['no expires_at', { token: 'new' }],
    ['zero expires_at', { token: 'new', expires_at: 0 }],
    ['empty token', { token: '', expires_at: NOW + 60 }],
    ['no data', undefined],
  ])('an answer with %s stores nothing and keeps the old token', (_name, data) => {
    saveToken({ token: 'old', expires_at: NOW + 60 });
    saveToken(data);
    expect(loadToken()).toBe('old');
  });

  it('an empty stored token counts as none', () => {
    localStorage.setItem('ts:us:tk', '-1:');
    expect(loadToken()).toBeUndefined();
  });
});

describe('user record', () => {
  const user = { openid: 'o-1', platform: 'phone', phone: '13800000000', note: 'a:b:c' };

  it('round-trips whole, colons included, for thirty days', () => {
    saveUserInfo(user);
    expect(localStorage.getItem('ts:u:i')).toBe(`${NOW + 2592000}:${JSON.stringify(user)}`);
    expect(loadUserInfo()).toEqual(user);
    vi.setSystemTime((NOW + 2592001) * 1000);
    expect(loadUserInfo()).toBeUndefined();
  });

  it('a second save ten days later moves the expiry to thirty days after it', () => {
    saveUserInfo(user);
    vi.setSystemTime((NOW + 10 * 86400) * 1000);
    saveUserInfo({ ...user, phone: '' });
    expect(localStorage.getItem('ts:u:i')!.split(':')[0]).toBe(String(NOW + 40 * 86400));
    expect(loadUserInfo()?.phone).toBe('');
  });

  it.each([
    ['empty platform', { openid: 'o-2', platform: '' }],
    ['no openid', { platform: 'phone' }],
  ])('a record with %s stores nothing; the earlier one stays with its own expiry', (_name, record) => {
    saveUserInfo(user);
    const before = localStorage.getItem('ts:u:i');
    saveUserInfo(record);
    expect(localStorage.getItem('ts:u:i')).toBe(before);
  });

  it('text that is not a JSON object reads as none', () => {
    for (const text of ['{broken', '42', 'null', '[1]']) {
      localStorage.setItem('ts:u:i', `-1:${text}`);
      expect(loadUserInfo()).toBeUndefined();
    }
    saveUserInfo(user);
    clearUserInfo();
    expect(loadUserInfo()).toBeUndefined();
  });
});

describe('theme', () => {
  it('is stored without expiry and reads back at any time', () => {
    saveTheme('dark');
    expect(localStorage.getItem('ts:theme')).toBe('-1:dark');
    vi.setSystemTime(4_000_000_000_000);
    expect(loadTheme()).toBe('dark');
  });
});
