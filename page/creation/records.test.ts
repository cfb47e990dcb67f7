import { describe, expect, it } from 'vitest';
import { hasRoid, isFlagSet, publicValue, roidFromQuery, roleList, tagBadges } from './records';

describe('app records', () => {
  it.each([
    [true, true],
    [1, true],
    [-1, true],
    [0.5, true],
    [false, false],
    [0, false],
    [Number.NaN, false],
    ['1', false],
    ['true', false],
    [null, false],
    [undefined, false],
  ])('flag %p counts as set: %p', (value, set) => {
    expect(isFlagSet(value)).toBe(set);
  });

  it.each([
    ['?roid=7', 7],
    ['?roid=12abc', 12],
    ['?roid=007', 7],
    ['roid=15&x=1', 15],
    ['?roid=0', undefined],
    ['?roid=00', undefined],
    ['?roid=abc', undefined],
    ['?roid=-3', undefined],
    ['?roid=+3', undefined],
    ['?roid=%203', undefined],
    ['?roid=', undefined],
    ['', undefined],
    ['?other=3', undefined],
    ['?roid=99999999999999999999', undefined],
  ])('the address query %p names app %p', (search, roid) => {
    expect(roidFromQuery(search)).toBe(roid);
  });

  it.each([
    ['文学,诗歌', ['# 文学', '# 诗歌']],
    [' a, b ', ['#  a', '#  b ']],
    ['a,,b,', ['# a', '# ', '# b', '# ']],
    ['单个', ['# 单个']],
    ['', ['#😄']],
    [null, ['#😄']],
    [undefined, ['#😄']],
  ])('tags %p give the badges %p', (tags, badges) => {
    expect(tagBadges(tags)).toEqual(badges);
  });

  it('reads is_public as 2 only when the app says so, and a roid only when it is not zero', () => {
    expect([2, 1, 0, undefined, 5].map((is_public) => publicValue({ is_public }))).toEqual([2, 1, 1, 1, 1]);
    expect([{ roid: 4 }, { roid: 0 }, {}, { roid: '0' as never }, { roid: '4' as never }].map(hasRoid)).toEqual([
      true,
      false,
      false,
      false,
      true,
    ]);
    expect(roleList(null)).toEqual([]);
    expect(roleList({ roid: 1 })).toEqual([]);
    expect(roleList([{ roid: 1 }, null, 3])).toEqual([{ roid: 1 }]);
  });
});
