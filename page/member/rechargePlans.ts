// The rules of the recharge dialog that need no screen: which plan the service
// proposes, which cards count as selected, how a price reads, the payment address.

/** One plan as "/recharge/cases" lists it. */
export interface RechargePlan {
  id: number;
  title?: string;
  /** Price in fen; also what tells which card is selected. */
  fee: number;
  intro?: string;
  tip?: string;
  is_selected?: boolean | number;
  [field: string]: unknown;
}

export type RechargeModel = 'gpt-3.5-turbo' | 'gpt-4';

/** The plan the service proposes: the last one marked `is_selected`, or none. */
export function proposedPlan(plans: readonly RechargePlan[]): RechargePlan | undefined {
  let chosen: RechargePlan | undefined;
  for (const plan of plans) if (plan.is_selected) chosen = plan;
  return chosen;
}

/** Cards are matched by price, so two plans with one `fee` show as selected together. */
export function isSelectedCard(plan: RechargePlan, selected: RechargePlan | undefined): boolean {
  return selected !== undefined && Number(plan.fee) === Number(selected.fee);
}

/** Fen as yuan with only the decimals needed: 1990 → "19.9", 2000 → "20", 1 → "0.01". */
export function formatPrice(fee: number): string {
  const fen = Number(fee);
  if (!Number.isInteger(fen)) return String(fen / 100);
  const sign = fen < 0 ? '-' : '';
  const whole = Math.trunc(Math.abs(fen) / 100);
  const cents = Math.abs(fen) % 100;
  if (cents === 0) return `${sign}${whole}`;
  return `${sign}${whole}.${String(cents).padStart(2, '0').replace(/0$/, '')}`;
}

/**
 * The payment site's address for one plan. The three values are component-encoded: the
 * digits and hexadecimal ids the service gives pass unchanged, anything else stays one value.
 */
export function paymentLink(siteAddress: string, openid: string, plan: RechargePlan): string {
  const base = siteAddress.replace(/\/+$/, '');
  return (
    `${base}/api/tessera/mppay?openid=${encodeURIComponent(openid)}` +
    `&caseid=${encodeURIComponent(String(plan.id))}&fee=${encodeURIComponent(String(plan.fee))}`
  );
}
