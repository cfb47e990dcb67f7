// The records of the account center's two lists, as the service sends them.

/** One element of the "/recharge/orders" list. */
export interface RechargeOrderRecord {
  /** Unix seconds of the payment (the service spells the field so). */
  paied_at?: number;
  model?: string;
  /** Amount paid in fen. */
  fee?: number;
  /** gpt-4 tokens bought; above 0 for a pay-per-use recharge. */
  tokens?: number;
  /** Days of membership bought, for a time-based recharge. */
  days?: number;
  /** 1 paid by the user, 2 paid by someone else, 3 given by the system. */
  type?: number;
  orderid?: string;
}

/** One element of the "/recharge/token-records" list. */
export interface TokenRecord {
  created_at?: number;
  model?: string;
  msg_count?: number;
  msg_token?: number;
  reply_token?: number;
  /** 0 for an app run, which belongs to no conversation. */
  conversation_id?: number;
}
