import { describe, expect, it } from 'vitest';
import { balanceLines, lineText, localDate, wholeDays } from './balanceLines';

// Local dates: the test runs at noon local time, so the date does not depend on the zone.
const noon = (y: number, m: number, d: number) => new Date(y, m - 1, d, 12).getTime() / 1000;
const EXPIRY = noon(2027, 3, 9);
const DAY = 86400;
const ANON = { phone: '' };
const MEMBER = { phone: '13800138000' };

describe('balance lines', () => {
  it.each([
    [
      'anonymous, 5 free questions',
      ANON,
      { left_times: 5, gpt4_left_tokens: 100 },
      ['✅ gpt-3.5-turbo 模型免费体验，剩余 5 次'],
    ],
    ['anonymous before the balance arrives', ANON, {}, ['✅ gpt-3.5-turbo 模型免费体验，剩余 0 次']],
    [
      'member, 90000 s left',
      MEMBER,
      { expire_time: EXPIRY, left_time: 90000, gpt4_left_tokens: 0 },
      ['✅ gpt-3.5-turbo 模型限时使用， 2027-03-09 到期，剩余 1 天', '【不可用】gpt-4 模型按量使用， 剩余 0 tokens'],
    ],
    [
      'member, expired',
      MEMBER,
      { expire_time: EXPIRY, left_time: 0, gpt4_left_tokens: 0 },
      [
        '【已过期】gpt-3.5-turbo 模型限时使用， 2027-03-09 到期，剩余 0 天',
        '【不可用】gpt-4 模型按量使用， 剩余 0 tokens',
      ],
    ],
    [
      'member with both memberships and tokens',
      MEMBER,
      {
        expire_time: EXPIRY,
        left_time: 30 * DAY - 1,
        gpt4_expire_time: EXPIRY,
        gpt4_left_time: 2 * DAY,
        gpt4_left_tokens: 5000,
      },
      [
        '✅ gpt-3.5-turbo 模型限时使用， 2027-03-09 到期，剩余 29 天',
        '✅ gpt-4 模型限时使用， 2027-03-09 到期，剩余 2 天',
        '✅ gpt-4 模型按量使用， 剩余 5000 tokens',
      ],
    ],
    [
      'member whose gpt-4 time is 0: no gpt-4 time line',
      MEMBER,
      { expire_time: 0, gpt4_expire_time: 0, gpt4_left_tokens: 7 },
      ['✅ gpt-4 模型按量使用， 剩余 7 tokens'],
    ],
    ['no phone field yet counts as a member', {}, { left_times: 5 }, ['【不可用】gpt-4 模型按量使用， 剩余 0 tokens']],
    [
      'gpt-4 time left but expired gpt-3.5 time',
      MEMBER,
      {
        expire_time: EXPIRY,
        left_time: -50,
        gpt4_expire_time: EXPIRY,
        gpt4_left_time: 86399,
        gpt4_left_tokens: 1,
      },
      [
        '【已过期】gpt-3.5-turbo 模型限时使用， 2027-03-09 到期，剩余 0 天',
        '✅ gpt-4 模型限时使用， 2027-03-09 到期，剩余 0 天',
        '✅ gpt-4 模型按量使用， 剩余 1 tokens',
      ],
    ],
  ])('%s', (_case, user, balance, expected) => {
    expect(balanceLines(user, balance).map(lineText)).toEqual(expected);
  });

  it('draws the usable mark plainly and the others in the error colour', () => {
    const lines = balanceLines(MEMBER, { expire_time: EXPIRY, left_time: 1, gpt4_left_tokens: 0 });
    expect(lines.map((l) => l.failing)).toEqual([false, true]);
  });

  it.each([
    [0, 0],
    [86399, 0],
    [86400, 1],
    [90000, 1],
    [undefined, 0],
    [-1, 0],
  ])('%s seconds are %i whole days', (seconds, days) => {
    expect(wholeDays(seconds)).toBe(days);
  });

  it('writes local dates with four-digit years and two-digit months and days', () => {
    expect(localDate(noon(2026, 1, 5))).toBe('2026-01-05');
    expect(localDate(noon(2031, 12, 31))).toBe('2031-12-31');
  });
});
