import { describe, expect, it } from 'vitest';
import { formatPrice, isSelectedCard, paymentLink, proposedPlan, type RechargePlan } from './rechargePlans';

const plan = (id: number, fee: number, is_selected = false): RechargePlan => ({
  id,
  fee,
  is_selected,
  tip: `tip ${id}`,
});

describe('proposedPlan', () => {
  it.each([
    ['no plans', [], undefined],
    ['none marked', [plan(1, 100), plan(2, 200)], undefined],
    ['one marked', [plan(1, 100), plan(2, 200, true), plan(3, 300)], 2],
    ['the last marked wins', [plan(1, 100, true), plan(2, 200), plan(3, 300, true)], 3],
  ])('%s', (_case, plans, expectedId) => {
    expect(proposedPlan(plans)?.id).toBe(expectedId);
  });

  it('takes the service flag as 1 or true', () => {
    expect(proposedPlan([{ id: 7, fee: 1, is_selected: 1 }])?.id).toBe(7);
    expect(proposedPlan([{ id: 7, fee: 1, is_selected: 0 }])).toBeUndefined();
  });
});

describe('isSelectedCard', () => {
  it('matches by fee, so plans of one price are selected together', () => {
    const chosen = plan(1, 1990);
    expect(isSelectedCard(plan(1, 1990), chosen)).toBe(true);
    expect(isSelectedCard(plan(9, 1990), chosen)).toBe(true);
    expect(isSelectedCard(plan(1, 2000), chosen)).toBe(false);
    expect(isSelectedCard(plan(1, 1990), undefined)).toBe(false);
  });
});

describe('formatPrice', () => {
  it.each([
    [1990, '19.9'],
    [2000, '20'],
    [100, '1'],
    [1, '0.01'],
    [10, '0.1'],
    [0, '0'],
    [1999, '19.99'],
    [1005, '10.05'],
    [16800, '168'],
    [123456789, '1234567.89'],
  ])('%i fen reads %s', (fee, shown) => {
    expect(formatPrice(fee)).toBe(shown);
  });
});

describe('paymentLink', () => {
  it('joins the site, the path and the three values as the service gave them', () => {
    expect(paymentLink('http://127.0.0.1:8420', '9f3ac2e1d0b4', plan(4, 2000))).toBe(
      'http://127.0.0.1:8420/api/tessera/mppay?openid=9f3ac2e1d0b4&caseid=4&fee=2000',
    );
  });

  it('encodes anything that would break the query', () => {
    const link = paymentLink('https://pay.example/', 'a&fee=1#x y', { id: 4, fee: 2000 });
    expect(link).toBe('https://pay.example/api/tessera/mppay?openid=a%26fee%3D1%23x%20y&caseid=4&fee=2000');
    expect(new URL(link).searchParams.get('openid')).toBe('a&fee=1#x y');
    expect(new URL(link).searchParams.getAll('fee')).toEqual(['2000']);
  });
});
